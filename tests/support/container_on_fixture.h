#pragma once

// A screen's controller on the app's container while signed out, every request going to an HTTP
// fixture that answers what a test tells it (statuses the test server never sends, slow or lost
// answers); the navigator's view side is played by the test: it records the sheets asked for,
// which the test answers, and the snack bars shown.

#include "core/config.h"
#include "core/l10n/app_localizations.h"
#include "core/l10n/locale_controller.h"
#include "features/shell/navigator.h"
#include "features/shell/root_controller.h"
#include "http_fixture.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace zeltavo::test {

struct OpenedSheet {
    int token = 0;
    QString name;
    QVariantMap args;
};

// The view side of a navigator: records the sheets asked for, which the test answers, and the
// snack bars shown.
class NavigatorDouble {
public:
    explicit NavigatorDouble(Navigator& navigator) : _navigator(navigator) {
        navigator.setScreenLookupForTesting([](const QString&) { return true; });
        navigator.setReady(true);
        QObject::connect(&navigator, &Navigator::snackRequested,
                         [this](const QString& text) { snacks << text; });
        QObject::connect(&navigator, &Navigator::sheetRequested,
                         [this](int token, const QString& name, const QVariantMap& args) {
                             sheets.append({token, name, args});
                         });
    }
    // Answers the newest sheet (of that name, when given) as its view would on closing.
    void close(const QVariant& result, const char* name = nullptr) {
        for (auto it = sheets.crbegin(); it != sheets.crend(); ++it) {
            if (!name || it->name == QLatin1String(name)) {
                _navigator.sheetClosed(it->token, result);
                return;
            }
        }
        ADD_FAILURE() << "no sheet " << (name ? name : "");
    }
    int opened(const char* name) const {
        return int(std::count_if(sheets.cbegin(), sheets.cend(), [&](const OpenedSheet& sheet) {
            return sheet.name == QLatin1String(name);
        }));
    }

    QStringList snacks;
    QList<OpenedSheet> sheets;

private:
    Navigator& _navigator;
};

class ContainerOnFixture : public ::testing::Test {
protected:
    void SetUp() override {
        Config::overrideHostForTesting(http.hostAndPort());
        ProvidersOptions options;
        options.prefs = std::make_shared<SettingsPreferences>(folder.filePath(QStringLiteral("prefs.ini")));
        options.secureStore = std::make_shared<MemorySecureStore>();
        options.directories = std::make_shared<RootedDirectories>(folder.path());
        providers = std::make_unique<Providers>(std::move(options));
        root = std::make_unique<RootController>(*providers, navigator, RootController::Hooks{});
    }
    void TearDown() override {
        root.reset();
        providers.reset();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        Config::overrideHostForTesting(std::nullopt);
    }

    // Requests that arrived for `path` (without the query).
    QList<RecordedRequest> requestsTo(const QByteArray& method, const QByteArray& path) const {
        QList<RecordedRequest> found;
        for (const RecordedRequest& r : http.requests())
            if (r.method == method && r.path == path)
                found.append(r);
        return found;
    }
    void closeSheet(const QVariant& result) { screens.close(result); }
    const AppLocalizations& texts() const { return providers->locale().catalog(); }

    HttpFixture http;
    QTemporaryDir folder;
    std::unique_ptr<Providers> providers;
    Navigator navigator;
    NavigatorDouble screens{navigator};
    QStringList& snacks = screens.snacks;
    QList<OpenedSheet>& sheets = screens.sheets;
    std::unique_ptr<RootController> root;
};

} // namespace zeltavo::test
