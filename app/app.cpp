#include "app.h"

#include "core/error.h"
#include "platform/platform_registry.h"

#include <QQuickStyle>
#include <QQuickView>

namespace zeltavo {

QUrl App::homePage() { return QUrl(QStringLiteral("qrc:/zeltavo/Main.qml")); }

void App::run(QQuickView& view, PlatformRegistry& registry) {
    if (!registry.isComplete())
        throw Error(QStringLiteral("platform services missing"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(homePage());
}

} // namespace zeltavo
