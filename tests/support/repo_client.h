#pragma once

// Headless people for stories: each device signs up through its own ApiClient against the
// in-process test server, keeps its own SQLite file, MLS store and in-memory keychain, and runs
// a real ChatRepository over real HTTP and WebSocket.

#include "core/api/api_client.h"
#include "core/mls/mls_service.h"
#include "data/chat_repository/chat_repository.h"
#include "data/db/app_database.h"
#include "data/media_store.h"
#include "fast_realtime.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "run_task.h"
#include "test_server.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <chrono>
#include <memory>
#include <optional>

namespace zeltavo::test {

// One device of one user.
class RepoClient {
public:
    // Signs up a new user through the client's own ApiClient.
    explicit RepoClient(const QString& nickname) {
        const ApiClient anonymous;
        _session.emplace(runTask(anonymous.registerAnonymous(nickname)));
        open();
    }
    // Another device of a user the server made directly (a story account).
    explicit RepoClient(const TestServer::Account& account) {
        _session.emplace(account.userId, account.deviceId, account.nickname, account.token);
        open();
    }
    ~RepoClient() {
        if (repo)
            runTask(repo->dispose());
        repo.reset();
        mls.reset();
        // A database still opening (one the test never used) is held by its start-up work until
        // the worker answers: wait for it, so that no worker outlives the test.
        const std::weak_ptr<AppDatabase> gone = db;
        db.reset();
        QDeadlineTimer deadline(std::chrono::seconds(10));
        while (!gone.expired() && !deadline.hasExpired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    RepoClient(const RepoClient&) = delete;
    RepoClient& operator=(const RepoClient&) = delete;

    const Session& session() const { return *_session; }
    const QString& userId() const { return _session->userId(); }
    const QString& deviceId() const { return _session->deviceId(); }

    // A repository for the current session, its realtime client with fast reconnects; not started.
    std::shared_ptr<ChatRepository> build() {
        repo = ChatRepository::create(api, db, mls, *_session);
        repo->setRealtimeOptionsForTesting(fastRealtime());
        return repo;
    }
    // Builds and starts, waiting for start (its sync and the first connect).
    void start() {
        build();
        runTask(repo->start());
    }
    // Disposes the repository and builds a new one for a new session of the same device
    // (another access token object, as a token rotation or profile change makes), started.
    void restartSession() {
        if (repo)
            runTask(repo->dispose());
        _session.emplace(_session->withAccessToken(_session->accessToken()));
        api = ApiClient(*_session);
        mls = makeMls();
        start();
    }

    // The stored messages of a room, oldest first.
    QList<Message> messages(const QString& roomId) { return runTask(db->roomMessages(roomId)); }
    std::optional<Room> room(const QString& roomId) {
        const QList<Room> rooms = runTask(db->allRooms());
        for (const Room& r : rooms)
            if (r.id == roomId)
                return r;
        return std::nullopt;
    }
    QList<PendingMessage> outbox() { return runTask(db->allPending()); }

    ApiClient api;
    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<MlsService> mls;
    std::shared_ptr<ChatRepository> repo;
    std::shared_ptr<MemorySecureStore> keychain = std::make_shared<MemorySecureStore>();
    std::unique_ptr<QTemporaryDir> root = std::make_unique<QTemporaryDir>();
    std::shared_ptr<RootedDirectories> dirs = std::make_shared<RootedDirectories>(root->path());

private:
    void open() {
        api = ApiClient(*_session);
        db = AppDatabase::open(*dirs, keychain);
        mls = makeMls();
    }
    std::shared_ptr<MlsService> makeMls() {
        const QString base = dirs->applicationSupport();
        return MlsService::create(
            *_session,
            [base]() -> QCoro::Task<std::optional<QString>> {
                std::optional<QString> dir = base; // co_return moves from lvalues
                co_return dir;
            },
            keychain, dirs);
    }

    std::optional<Session> _session;
};

// Peers' uploads are copied into the process-wide media cache, which the app in the same
// process reads too: empty it so that the app fetches what it shows from the server.
inline void clearSharedMediaCache() {
    runTask(MediaStore::instance().clearAll());
}

} // namespace zeltavo::test
