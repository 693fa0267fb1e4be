#include "app.h"

#include "platform/error.h"
#include "platform/platform_registry.h"

#include <QQmlEngine>
#include <QQuickStyle>
#include <QQuickView>

namespace zeltavo {

namespace {

// Where the module's qmldir and files live in the resources (RESOURCE_PREFIX in app/CMakeLists.txt).
const QString moduleRoot = QStringLiteral("qrc:/qt/qml");

} // namespace

QUrl App::homePage() {
    return QUrl(moduleRoot + QStringLiteral("/Zeltavo/Main.qml"));
}

void App::prepareEngine(QQmlEngine& engine) {
    // Qt 6.4 does not search the module root by default; later versions do, hence the check.
    if (!engine.importPathList().contains(moduleRoot))
        engine.addImportPath(moduleRoot);
}

void App::run(QQuickView& view, PlatformRegistry& registry) {
    if (!registry.isComplete())
        throw Error(QStringLiteral("platform services missing"));
    QQuickStyle::setStyle(QStringLiteral("Material"));
    prepareEngine(*view.engine());
    view.setResizeMode(QQuickView::SizeRootObjectToView);
    view.setSource(homePage());
}

} // namespace zeltavo
