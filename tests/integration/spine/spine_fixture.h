#pragma once

// The app's container against the in-process test server: real HTTP and WebSocket, a real SQLite
// file and MLS store under a temporary folder, a preferences file, and a keychain double (the one
// part that cannot run here) that can hold or refuse single entries.

#include "core/config.h"
#include "core/mls/mls_bridge.h"
#include "core/mls/mls_library_locator.h"
#include "core/phoenix/phoenix_completion.h"
#include "core/phoenix/phoenix_timer.h"
#include "data/chat_repository/chat_repository.h"
#include "data/db/app_database.h"
#include "fast_realtime.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "providers.h"
#include "run_task.h"
#include "session_notifier.h"
#include "test_server.h"

#include <QJsonDocument>
#include <QSet>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <memory>
#include <optional>
#include <ostream>

inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace zeltavo::test {

// A keychain over the in-memory store that can hold the writes of chosen entries until the test
// lets them through (in the order they came), and refuse the removal of chosen entries.
class GatedSecureStore final : public SecureStore {
public:
    QCoro::Task<std::optional<QString>> read(QString key, KeychainAccess access) override {
        if (_heldReads.contains(key)) {
            auto gate = std::make_shared<PhoenixCompletion<bool>>();
            _waiting.push_back(gate);
            auto waiting = PhoenixCompletion<bool>::wait(gate);
            co_await std::move(waiting);
        }
        auto reading = inner.read(key, access);
        co_return co_await std::move(reading);
    }
    QCoro::Task<> write(QString key, QString value, KeychainAccess access) override {
        if (_held.contains(key)) {
            auto gate = std::make_shared<PhoenixCompletion<bool>>();
            _waiting.push_back(gate);
            auto waiting = PhoenixCompletion<bool>::wait(gate);
            co_await std::move(waiting);
        }
        auto writing = inner.write(key, value, access);
        co_await std::move(writing);
    }
    QCoro::Task<> remove(QString key, KeychainAccess access) override {
        if (_refusedRemovals.contains(key))
            throw SecureStoreError(QStringLiteral("keychain refused"));
        auto removing = inner.remove(key, access);
        co_await std::move(removing);
    }

    void hold(const QString& key) { _held.insert(key); }
    // Reads of that entry wait too, as a keychain that takes its time to answer.
    void holdReads(const QString& key) { _heldReads.insert(key); }
    // Stops holding and lets every held write and read through, oldest first.
    void releaseAll() {
        _held.clear();
        _heldReads.clear();
        for (const auto& gate : std::exchange(_waiting, {}))
            gate->complete(true);
    }
    // Writes and reads waiting.
    int heldWrites() const { return int(_waiting.size()); }
    void refuseRemoval(const QString& key) { _refusedRemovals.insert(key); }
    void allowRemovals() { _refusedRemovals.clear(); }

    MemorySecureStore inner;

private:
    QSet<QString> _held;
    QSet<QString> _heldReads;
    QSet<QString> _refusedRemovals;
    std::deque<std::shared_ptr<PhoenixCompletion<bool>>> _waiting;
};

class SpineFixture : public ::testing::Test {
protected:
    void SetUp() override {
        if (!MlsBridge::isInitialised()) {
            qputenv(MlsLibraryLocator::directoryVariable, QByteArray(ZELTAVO_TEST_MLS_REAL_DIR));
            auto init = MlsBridge::init();
            runTask(std::move(init));
        }
        server = std::make_unique<TestServer>();
        ASSERT_NE(server->listen(0), 0);
        Config::overrideHostForTesting(server->hostAndPort());
    }
    void TearDown() override {
        std::weak_ptr<AppDatabase> db;
        if (providers) {
            db = providers->db();
            runTask(providers->shutdown());
        }
        providers.reset();
        // Work started on the database (its opening, the protection of stored secrets) holds it
        // until its worker answers: no worker may outlive the test, nor the process.
        EXPECT_TRUE(waitUntil([&] { return db.expired(); }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        server.reset();
        Config::overrideHostForTesting(std::nullopt);
    }

    Providers& start(std::optional<Session> initial = std::nullopt,
                     std::shared_ptr<PhoenixCompletion<bool>> startGate = nullptr) {
        ProvidersOptions options;
        options.initialSession = std::move(initial);
        options.startGate = std::move(startGate);
        options.prefs = prefs;
        options.secureStore = keychain;
        options.directories = dirs;
        options.realtimeOptions = fastRealtime();
        providers = std::make_unique<Providers>(std::move(options));
        return *providers;
    }
    SessionNotifier& notifier() { return providers->sessionNotifier(); }
    const std::optional<Session>& session() { return providers->session(); }

    // A user the server made directly, as a session of this computer.
    Session storyAccount(const QString& nickname) {
        const TestServer::Account a = server->createUser(nickname);
        return Session(a.userId, a.deviceId, a.nickname, a.token);
    }
    // A code another device of `owner` would show to link this computer.
    QString linkCodeFor(const Session& owner) {
        const QJsonObject answer = runTask(ApiClient(owner).createLinkCode());
        return answer.value(QStringLiteral("code")).toString();
    }
    std::optional<Session> storedSession() {
        const std::optional<QString> text = keychain->inner.value(QStringLiteral("zeltavo_session_v2"));
        if (!text)
            return std::nullopt;
        return Session::fromJson(QJsonDocument::fromJson(text->toUtf8()).object());
    }

    std::unique_ptr<TestServer> server;
    QTemporaryDir root;
    std::shared_ptr<RootedDirectories> dirs = std::make_shared<RootedDirectories>(root.path());
    std::shared_ptr<GatedSecureStore> keychain = std::make_shared<GatedSecureStore>();
    std::shared_ptr<SettingsPreferences> prefs =
        std::make_shared<SettingsPreferences>(root.filePath(QStringLiteral("prefs.ini")));
    std::unique_ptr<Providers> providers;
};

} // namespace zeltavo::test
