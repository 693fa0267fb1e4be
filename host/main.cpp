#include "app.h"
#include "main_host_window.h"
#include "platform/platform_registry.h"
#include "register_platform.h"

#include <QGuiApplication>

#include <exception>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Zeltavo"));
    QGuiApplication::setApplicationName(QStringLiteral("Zeltavo"));
    QGuiApplication::setQuitOnLastWindowClosed(true);

    zeltavo::PlatformRegistry registry;
    zeltavo::registerPlatformServices(registry);

    zeltavo::MainHostWindow window;
    try {
        zeltavo::App::run(window, registry);
    } catch (const std::exception&) {
        return 1;
    }
    window.show();
    return app.exec();
}
