#pragma once

// What the chat benchmark and the stress program share: the in-process test server on a thread
// of its own (as a real server is elsewhere, its work does not run on the clients' thread), real
// clients that each sign up and keep their own database, MLS store and in-memory keychain, the
// joining of rooms the app's flows do, and the process's memory figures.

#include "core/api/api_client.h"
#include "core/config.h"
#include "core/json/ordered_json.h"
#include "core/mls/mls_service.h"
#include "core/phoenix/phoenix_topic.h"
#include "data/chat_repository/chat_repository.h"
#include "data/db/app_database.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "run_task.h"
#include "test_server.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QEventLoop>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QThread>
#include <QUuid>

#include <functional>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>
#include <utility>

namespace zeltavo::bench {

template <typename T> T run(QCoro::Task<T> task) {
    return test::runTask(std::move(task), std::chrono::hours(1));
}

[[noreturn]] inline void fail(const QString& what) {
    throw std::runtime_error(what.toStdString());
}

// ---- the server

// A TestServer living on its own thread; every look at its state goes through call().
class ServerThread {
public:
    ServerThread() {
        _thread.start();
        _context = new QObject;
        _context->moveToThread(&_thread);
        call([this](TestServer*) {
            _server = new TestServer;
            _port = _server->listen(0);
        });
        if (_port == 0)
            fail(QStringLiteral("the test server could not listen"));
        Config::overrideHostForTesting(QStringLiteral("localhost:%1").arg(_port));
    }
    ~ServerThread() {
        call([this](TestServer*) {
            delete _server;
            _server = nullptr;
        });
        _thread.quit();
        _thread.wait();
        delete _context;
        Config::overrideHostForTesting(std::nullopt);
    }
    ServerThread(const ServerThread&) = delete;
    ServerThread& operator=(const ServerThread&) = delete;

    template <typename F> auto call(F fn) -> std::invoke_result_t<F, TestServer*> {
        using R = std::invoke_result_t<F, TestServer*>;
        if constexpr (std::is_void_v<R>) {
            QMetaObject::invokeMethod(
                _context, [&] { fn(_server); }, Qt::BlockingQueuedConnection);
        } else {
            std::optional<R> result;
            QMetaObject::invokeMethod(
                _context, [&] { result.emplace(fn(_server)); }, Qt::BlockingQueuedConnection);
            return std::move(*result);
        }
    }

private:
    QThread _thread;
    QObject* _context = nullptr;
    TestServer* _server = nullptr;
    quint16 _port = 0;
};

// ---- clients

inline void copyTree(const QString& from, const QString& to) {
    QDirIterator it(from, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden,
                    QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        const QString target = to + path.mid(from.size());
        if (it.fileInfo().isDir())
            QDir().mkpath(target);
        else if (!QFile::copy(path, target))
            fail(QStringLiteral("could not copy ") + path);
    }
}

// An MLS client of `session` whose store lives under `dirs`.
inline std::shared_ptr<MlsService> openMls(const Session& session,
                                           std::shared_ptr<MemorySecureStore> keychain,
                                           std::shared_ptr<RootedDirectories> dirs) {
    const QString base = dirs->applicationSupport();
    return MlsService::create(
        session,
        [base]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> dir = base;
            co_return dir;
        },
        std::move(keychain), std::move(dirs));
}

// One device of one user: its session, REST client, and its local state under one root folder.
class BenchClient {
public:
    explicit BenchClient(const QString& nickname) : session(signUp(nickname)), api(session) { open(); }
    ~BenchClient() { close(); }
    BenchClient(const BenchClient&) = delete;
    BenchClient& operator=(const BenchClient&) = delete;

    // Local state opened (anew) on `rootPath`.
    void open(std::optional<QString> rootPath = std::nullopt) {
        dirs = std::make_shared<RootedDirectories>(rootPath.value_or(_root.path()));
        db = AppDatabase::open(*dirs, keychain);
        mls = openMls(session, keychain, dirs);
    }
    // Disposes the repository and closes the database and the MLS client, waiting until the
    // files are let go.
    void close() {
        if (repo) {
            run(repo->dispose());
            repo.reset();
        }
        mls.reset();
        const std::weak_ptr<AppDatabase> gone = db;
        db.reset();
        while (!gone.expired())
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    std::shared_ptr<ChatRepository> build() {
        repo = ChatRepository::create(api, db, mls, session);
        return repo;
    }
    QString rootPath() const { return dirs->root(); }

    Session session;
    ApiClient api;
    std::shared_ptr<MemorySecureStore> keychain = std::make_shared<MemorySecureStore>();
    std::shared_ptr<RootedDirectories> dirs;
    std::shared_ptr<AppDatabase> db;
    std::shared_ptr<MlsService> mls;
    std::shared_ptr<ChatRepository> repo;

private:
    static Session signUp(const QString& nickname) {
        const ApiClient anonymous;
        return run(anonymous.registerAnonymous(nickname));
    }
    QTemporaryDir _root;
};

// ---- rooms

// A device whose MLS client cannot open (most often: the native library was not built beside the
// program) makes no key package and sets up no group; say so instead of the server's refusal.
inline QString mlsUnavailable(const QString& what) {
    return what + QStringLiteral(": the device's MLS client is unavailable (is libzeltavo_mls built?)");
}

inline QString createRoom(BenchClient& owner, const QString& mode) {
    if (mode == QLatin1String("mls10") && !run(owner.mls->available()))
        fail(mlsUnavailable(QStringLiteral("no \"mls10\" room")));
    const QString roomId = run(owner.api.createRoom(QStringLiteral("Bench"), mode)).value("id").toString();
    if (mode == QLatin1String("mls10"))
        run(owner.mls->setupCreatedRoom(roomId));
    return roomId;
}

inline QString inviteCode(BenchClient& owner, const QString& roomId, int uses) {
    return run(owner.api.createInvite(roomId, false, uses)).value("code").toString();
}

// The joiner enters from the Welcome of whichever member device admitted it.
template <typename Client>
void enterFromOthersWelcome(Client& joiner, const QString& roomId, const QString& requestId) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    QString welcome;
    while (welcome.isEmpty()) {
        if (std::chrono::steady_clock::now() > end)
            fail(QStringLiteral("claimed by another member, but no Welcome came"));
        const std::optional<QJsonObject> polled = run(joiner.api.getJoinRequest(requestId));
        welcome = polled ? polled->value("welcome").toString() : QString();
        if (welcome.isEmpty())
            QThread::msleep(100);
    }
    if (!run(joiner.mls->joinFromWelcome(roomId, welcome)))
        fail(QStringLiteral("could not enter from the Welcome"));
    if (!run(joiner.api.ackJoinRequest(requestId)))
        fail(QStringLiteral("acknowledgement refused"));
}

// The joining flow of a plain room (in at once) or of an "mls10" room (a join request that the
// owner's device claims, admits with a commit and a Welcome, and the joiner enters from). `epoch`
// gives the handshake seq the commit is sent with; by default the one the claim answered.
// `others`: whether a member device running a repository may admit the joiner instead (its
// admission stands and the joiner enters from that Welcome). True when `owner` admitted.
enum class OthersAdmit { never, mayFirst, always };
template <typename Client>
bool joinRoom(Client& owner, Client& joiner, const QString& roomId, const QString& code, const QString& mode,
              const std::function<qint64()>& epoch = {}, OthersAdmit others = OthersAdmit::never) {
    if (mode != QLatin1String("mls10")) {
        const std::optional<JoinRoomAnswer> answer = run(joiner.api.joinRoom(code));
        if (!answer || !answer->room)
            fail(QStringLiteral("no room for the invite"));
        return true;
    }
    const std::optional<QString> keyPackage = run(joiner.mls->createKeyPackageB64());
    if (!keyPackage)
        fail(mlsUnavailable(QStringLiteral("no key package to join with")));
    const std::optional<JoinRoomAnswer> asked = run(joiner.api.joinRoom(code, *keyPackage));
    if (!asked || !asked->joinRequest)
        fail(QStringLiteral("no join request"));
    const QString requestId = asked->joinRequest->value("id").toString();
    const std::optional<QJsonObject> claimed =
        others == OthersAdmit::always ? std::nullopt : run(owner.api.claimJoinRequest(requestId));
    if (!claimed && others != OthersAdmit::never) {
        enterFromOthersWelcome(joiner, roomId, requestId);
        return false;
    }
    if (!claimed)
        fail(QStringLiteral("claim refused"));
    const std::optional<MlsAddResult> added =
        run(owner.mls->addMember(roomId, claimed->value("key_package").toString()));
    if (!added)
        fail(QStringLiteral("key package refused"));
    const OrderedJsonObject commit{
        {QStringLiteral("client_msg_id"), QUuid::createUuid().toString(QUuid::WithoutBraces)},
        {QStringLiteral("content"), added->commitEnvelope}};
    const qint64 handshakeSeq = epoch ? epoch() : claimed->value("last_handshake_seq").toInteger();
    if (run(owner.api.completeJoinRequest(requestId, commit, handshakeSeq, added->welcomeB64)))
        fail(QStringLiteral("completion refused"));
    run(owner.mls->mergePending(roomId));
    const std::optional<QJsonObject> polled = run(joiner.api.getJoinRequest(requestId));
    if (!polled || !run(joiner.mls->joinFromWelcome(roomId, polled->value("welcome").toString())))
        fail(QStringLiteral("could not enter from the Welcome"));
    if (!run(joiner.api.ackJoinRequest(requestId)))
        fail(QStringLiteral("acknowledgement refused"));
    return true;
}

// Whether the repository listens on the room's channel: a started repository joins it with the
// sync of its first connect, in the background; sends before that wait in the outbox.
inline bool onChannel(const ChatRepository& repo, const QString& roomId) {
    PhoenixClient* realtime = repo.realtimeForTesting();
    const std::shared_ptr<PhoenixTopic> topic =
        realtime ? realtime->existingTopic(QStringLiteral("room:") + roomId) : nullptr;
    return topic && topic->joined();
}

// ---- memory

inline qint64 statusKb(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong();
    return 0;
}

// Sets the peak (VmHWM) back to what is resident now.
inline void resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    if (clear.open(QIODevice::WriteOnly))
        clear.write("5");
}

} // namespace zeltavo::bench
