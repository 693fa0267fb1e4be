#include "main_host_window.h"

#include <QGuiApplication>
#include <QScreen>

namespace zeltavo {

MainHostWindow::MainHostWindow() {
    setTitle(QStringLiteral("Zeltavo"));
    resize(initialSize);
    setMinimumSize(minimumSize);
    if (QScreen* s = screen()) {
        const QRect area = s->availableGeometry();
        setPosition(area.center() - QPoint(initialSize.width() / 2, initialSize.height() / 2));
    }
}

} // namespace zeltavo
