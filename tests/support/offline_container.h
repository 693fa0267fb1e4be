#pragma once

// A real container on a database in a temp dir, signed in, with a root controller and a ready
// navigator; nothing listens at the API host, so the repository stays offline. For controllers
// that read the container but whose network side the test scripts.

#include "core/config.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QTemporaryDir>

#include <memory>

namespace zeltavo::test {

struct OfflineContainer {
    explicit OfflineContainer(const Session& session, RootController::Hooks hooks = {}) {
        Config::overrideHostForTesting(QStringLiteral("localhost:1"));
        ProvidersOptions options;
        options.initialSession = session;
        options.prefs = std::make_shared<SettingsPreferences>(dir.filePath(QStringLiteral("prefs.ini")));
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(dir.path());
        providers = std::make_unique<Providers>(std::move(options));
        root = std::make_unique<RootController>(*providers, navigator, std::move(hooks));
        navigator.setScreenLookupForTesting([](const QString&) { return true; });
        navigator.setReady(true);
    }
    ~OfflineContainer() {
        runTask(providers->shutdown());
        Config::overrideHostForTesting(std::nullopt);
    }
    OfflineContainer(const OfflineContainer&) = delete;
    OfflineContainer& operator=(const OfflineContainer&) = delete;

    QTemporaryDir dir;
    Navigator navigator;
    std::unique_ptr<Providers> providers;
    std::unique_ptr<RootController> root;
};

} // namespace zeltavo::test
