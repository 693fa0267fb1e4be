#include "features/shell/app.h"
#include "host_version.h"
#include "main_host_window.h"
#include "platform/local_deep_links.h"
#include "platform/platform_registry.h"
#include "register_platform.h"

#include <QGuiApplication>

#include <exception>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    QGuiApplication::setOrganizationName(QStringLiteral("Zeltavo"));
    QGuiApplication::setApplicationName(QStringLiteral("Zeltavo"));
    zeltavo::setHostApplicationVersion();
    QGuiApplication::setQuitOnLastWindowClosed(true);

    // One running instance per user (and per data folder of a development run): a later launch
    // hands its link to the running one and ends here.
    const std::optional<QString> launch = zeltavo::LocalDeepLinks::linkFromArguments(app.arguments());
    std::shared_ptr<zeltavo::DeepLinks> links;
    if (const auto socket =
            zeltavo::LocalDeepLinks::privateSocketPath(qEnvironmentVariable("ZELTAVO_DATA_DIR"))) {
        auto local = std::make_shared<zeltavo::LocalDeepLinks>(*socket, launch);
        if (local->start() == zeltavo::LocalDeepLinks::Start::forwarded)
            return 0;
        links = std::move(local);
    } else {
        links = std::make_shared<zeltavo::ManualDeepLinks>(launch);
    }

    zeltavo::PlatformRegistry registry;
    zeltavo::registerPlatformServices(registry);
    registry.registerDeepLinks(links);

    // The session is read, the database opened and the system's fonts listed while the window
    // is built.
    std::shared_ptr<zeltavo::App::Head> head = zeltavo::App::begin(registry);
    zeltavo::MainHostWindow window;
    QObject::connect(links.get(), &zeltavo::DeepLinks::activationRequested, &window, [&window] {
        window.show();
        window.raise();
        window.requestActivate();
    });
    try {
        zeltavo::App::run(window, registry, std::move(head));
    } catch (const std::exception&) {
        return 1;
    }
    window.show();
    return app.exec();
}
