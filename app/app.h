#pragma once

#include <QUrl>

class QQuickView;

namespace zeltavo {

class PlatformRegistry;

// The app's entry point: the host has created the window and registered the platform services.
class App {
public:
    static QUrl homePage();
    // Loads the home page into the host's window. Throws when the platform registry is incomplete.
    static void run(QQuickView& view, PlatformRegistry& registry);
};

} // namespace zeltavo
