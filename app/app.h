#pragma once

#include <QUrl>

class QQmlEngine;
class QQuickView;

namespace zeltavo {

class PlatformRegistry;

// The app's entry point: the host has created the window and registered the platform services.
class App {
public:
    // The root view, Main of the QML module Zeltavo.
    static QUrl homePage();
    // Makes the module Zeltavo importable in an engine; run does it for the host's window.
    static void prepareEngine(QQmlEngine& engine);
    // Loads the home page into the host's window. Throws when the platform registry is incomplete.
    static void run(QQuickView& view, PlatformRegistry& registry);
};

} // namespace zeltavo
