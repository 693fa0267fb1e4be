#include "main_host_window.h"

#include "features/shell/app.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>
#include <QTimer>

namespace zeltavo {

MainHostWindow::MainHostWindow() {
    setTitle(QStringLiteral("Zeltavo"));
    resize(startSize);
    setMinimumSize(smallestSize);
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        setPosition(area.center() - QPoint(startSize.width() / 2, startSize.height() / 2));
    }
}

void MainHostWindow::showWhenReady(App& app, std::chrono::milliseconds wait) {
    const auto appear = [this] {
        if (!isVisible())
            show();
    };
    connect(&app, &App::homeReady, this, appear, Qt::SingleShotConnection);
    QTimer::singleShot(wait, this, appear);
}

void MainHostWindow::resizeEvent(QResizeEvent* event) {
    QQuickView::resizeEvent(event);
    const QSize wanted = size().expandedTo(minimumSize());
    if (wanted != size())
        QMetaObject::invokeMethod(
            this, [this, wanted] { resize(wanted); }, Qt::QueuedConnection);
}

} // namespace zeltavo
