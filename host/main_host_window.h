#pragma once

#include <QQuickView>

#include <chrono>

namespace zeltavo {

class App;

// The main window: 440 x 800 at start, never smaller than 360 x 560, centred on its screen.
class MainHostWindow : public QQuickView {
    Q_OBJECT
public:
    static constexpr QSize startSize{440, 800};
    static constexpr QSize smallestSize{360, 560};

    MainHostWindow();

    // Called right after App::run: shows the window once the app's home is ready, so that its
    // first frame is the home's (shown before, it would draw an empty frame of its own first). At
    // the latest after `wait`, should start-up be held up (a keychain being unlocked, a database
    // being brought up to date).
    void showWhenReady(App& app, std::chrono::milliseconds wait = std::chrono::seconds(1));

protected:
    // Without a window manager nothing enforces the minimum, so the window does it itself.
    void resizeEvent(QResizeEvent* event) override;
};

} // namespace zeltavo
