#pragma once

#include <QQuickView>

namespace zeltavo {

// The main window: 440 x 800 at start, never smaller than 360 x 560, centred on its screen.
class MainHostWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr QSize startSize{440, 800};
    static constexpr QSize smallestSize{360, 560};

    MainHostWindow();

protected:
    // Without a window manager nothing enforces the minimum, so the window does it itself.
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace zeltavo
