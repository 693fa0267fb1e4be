/*
 * Sizes and centres the main window and enforces its minimum size.
 */
#include "main_host_window.h"

#include <QGuiApplication>
#include <QResizeEvent>
#include <QScreen>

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

void MainHostWindow::resizeEvent(QResizeEvent* event) {
    QQuickView::resizeEvent(event);
    // The larger of each dimension wins: 300 x 700 becomes 360 x 700.
    const QSize wanted = size().expandedTo(minimumSize());
    // Equal sizes post nothing, so the resize this queues does not repeat itself.
    if (wanted != size())
        QMetaObject::invokeMethod(
            this, [this, wanted] { resize(wanted); }, Qt::QueuedConnection);
}

} // namespace zeltavo
