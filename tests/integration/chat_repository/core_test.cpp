/*
 * Integration tests for how ChatRepository orders its work, starts, drains and disposes, run
 * against the harness's test server. The tests about ordering and stopping mostly park a work on a
 * PhoenixCompletion gate, so the repository still has something running while the test queues more
 * work or calls dispose or shutdownAndDrain. Completing the gate lets that work go on, and a
 * shared log then shows which works ran and in what order. When the test itself has to sit in
 * runTask, a QTimer opens the gate meanwhile. The last tests cover connection states and the
 * registration of the signing key, including a refused key and an MLS client that cannot be
 * opened.
 */
#include "repo_harness.h"

#include "core/mls/mls_errors.h"

#include <QTimer>

#include <stdexcept>

namespace zeltavo::test {
namespace {

using RepositoryCoreTest = RepoFixture;

// A work that waits for `gate` before it records its name.
QCoro::Task<> gatedWork(std::shared_ptr<PhoenixCompletion<bool>> gate, std::shared_ptr<QStringList> log,
                        QString name, bool fail) {
    auto waiting = PhoenixCompletion<bool>::wait(gate);
    co_await std::move(waiting);
    // The name goes in before the possible throw, so a failing work still leaves its entry, and an
    // entry proves that the gate was passed.
    log->append(name);
    if (fail)
        throw std::runtime_error("work failed");
}

QCoro::Task<> namedWorkVoid(std::shared_ptr<QStringList> log, QString name) {
    log->append(name);
    co_return;
}

QCoro::Task<QString> namedWork(std::shared_ptr<QStringList> log, QString name) {
    log->append(name);
    co_return name;
}

// Records what _sleep returned and that the coroutine got past it. Both pointers are written after
// the suspension, so their targets must outlive the sleep.
QCoro::Task<> sleepFor(std::shared_ptr<ChatRepository> repo, bool* slept, bool* ended) {
    auto sleeping = repo->_sleep(std::chrono::minutes(5));
    *slept = co_await std::move(sleeping);
    *ended = true;
}

QCoro::Task<std::shared_ptr<MlsClient>> failingOpen() {
    throw MlsNativeError(QStringLiteral("no library"));
    // Never reached, but the co_return makes this function a coroutine: the exception is kept in
    // the task and surfaces when it is awaited, instead of being thrown at the call.
    co_return std::shared_ptr<MlsClient>();
}

TEST_F(RepositoryCoreTest, RoomQueueRunsWorksInCallOrderAndAFailureReachesOnlyItsCaller) {
    RepoClient& alice = client("alice");
    auto repo = alice.build();
    auto log = std::make_shared<QStringList>();
    auto gate = std::make_shared<PhoenixCompletion<bool>>();

    // The lambda hands gate and log over by value, so the coroutine frame holds its own references
    // and does not depend on the lambda staying alive.
    auto first =
        repo->_enqueueRoomTask("room-a", [gate, log] { return gatedWork(gate, log, "first", true); });
    auto second = repo->_enqueueRoomWork<QString>("room-a", [log] { return namedWork(log, "second"); });
    // Another room does not wait for room-a.
    auto other = repo->_enqueueRoomWork<QString>("room-b", [log] { return namedWork(log, "other"); });
    // The gate is still closed here, so this could not finish if both rooms shared one queue.
    EXPECT_EQ(runTask(std::move(other)), std::optional<QString>("other"));
    EXPECT_EQ(*log, QStringList{"other"});

    gate->complete(true);
    // The exception comes out of the first caller's own task, while the work queued behind it
    // still runs and returns its value.
    EXPECT_THROW(runTask(std::move(first)), std::runtime_error);
    EXPECT_EQ(runTask(std::move(second)), std::optional<QString>("second"));
    EXPECT_EQ(*log, (QStringList{"other", "first", "second"}));
}

TEST_F(RepositoryCoreTest, WorkQueuedAfterDisposeNeverRunsAndQueuedWorkIsSkipped) {
    RepoClient& alice = client("alice");
    auto repo = alice.build();
    auto log = std::make_shared<QStringList>();
    auto gate = std::make_shared<PhoenixCompletion<bool>>();

    auto running =
        repo->_enqueueRoomTask("room-a", [gate, log] { return gatedWork(gate, log, "running", false); });
    auto queued = repo->_enqueueRoomWork<QString>("room-a", [log] { return namedWork(log, "queued"); });
    // dispose is called while "running" waits at the gate, so "queued" has not begun and can still
    // be dropped.
    auto disposing = repo->dispose();
    QTimer::singleShot(20, [gate] { gate->complete(true); });
    runTask(std::move(disposing));
    // dispose waited for the running work; the queued one was skipped.
    EXPECT_EQ(*log, QStringList{"running"});
    EXPECT_TRUE(runTask(std::move(running)));
    // A skipped work does not throw or hang its caller: the task completes with nullopt, just as
    // for work queued after dispose.
    EXPECT_EQ(runTask(std::move(queued)), std::nullopt);

    auto late = repo->_enqueueRoomWork<QString>("room-a", [log] { return namedWork(log, "late"); });
    EXPECT_EQ(runTask(std::move(late)), std::nullopt);
    EXPECT_EQ(*log, QStringList{"running"});
}

TEST_F(RepositoryCoreTest, ShutdownAndDrainReturnsOnlyAfterRunningWorkEnded) {
    RepoClient& alice = client("alice");
    alice.start();
    auto repo = alice.repo;
    auto log = std::make_shared<QStringList>();
    auto gate = std::make_shared<PhoenixCompletion<bool>>();
    auto running =
        repo->_enqueueRoomTask("room-a", [gate, log] { return gatedWork(gate, log, "catch-up", false); });
    bool sawClosed = false;
    QObject::connect(repo.get(), &ChatRepository::connectionStreamClosed, [&] { sawClosed = true; });

    // The gate opens about 30 ms into the drain, so a drain that returned early would leave the
    // log empty at the check below.
    QTimer::singleShot(30, [gate] { gate->complete(true); });
    runTask(repo->shutdownAndDrain());
    EXPECT_EQ(*log, QStringList{"catch-up"});
    // Draining already lets go of the realtime connection, though the closed signal has yet to
    // come.
    EXPECT_EQ(repo->realtimeForTesting(), nullptr);
    EXPECT_FALSE(sawClosed); // the provider's later dispose closes the stream
    runTask(repo->dispose());
    EXPECT_TRUE(sawClosed);
    EXPECT_TRUE(runTask(std::move(running)));
}

TEST_F(RepositoryCoreTest, ShutdownAndDrainAlsoWaitsForBackgroundWorkOutsideTheQueues) {
    RepoClient& alice = client("alice");
    alice.start();
    auto repo = alice.repo;
    auto log = std::make_shared<QStringList>();
    auto gate = std::make_shared<PhoenixCompletion<bool>>();
    // A poller or resolver: started without waiting, outside every room queue.
    repo->_startBackground([gate, log] { return gatedWork(gate, log, "poller", false); });
    QTimer::singleShot(30, [gate] { gate->complete(true); });
    runTask(repo->shutdownAndDrain());
    EXPECT_EQ(*log, QStringList{"poller"});
    // Nothing new starts once drained.
    repo->_startBackground([log] { return namedWorkVoid(log, "late"); });
    // namedWorkVoid has no suspension before its append, so the log can be checked at once.
    EXPECT_EQ(*log, QStringList{"poller"});
}

// Account deletion drains, then the session change disposes while the drain still waits: both
// waiters resume once the running work ends, whichever order they came in.
TEST_F(RepositoryCoreTest, TwoWaitersForTheEndOfRunningWorkBothResume) {
    using Stop = QCoro::Task<> (ChatRepository::*)();
    // One pair of stop calls, held as member function pointers so that the same body runs for each
    // order.
    struct Case {
        const char* name;
        Stop first;
        Stop second;
    };
    const Case cases[] = {
        {"drain then dispose", &ChatRepository::shutdownAndDrain, &ChatRepository::dispose},
        {"dispose then dispose", &ChatRepository::dispose, &ChatRepository::dispose},
        {"drain then drain", &ChatRepository::shutdownAndDrain, &ChatRepository::shutdownAndDrain},
    };
    for (const Case& c : cases) {
        RepoClient& alice = client("alice");
        auto repo = alice.build();
        auto log = std::make_shared<QStringList>();
        auto gate = std::make_shared<PhoenixCompletion<bool>>();
        repo->_startBackground([gate, log] { return gatedWork(gate, log, "running", false); });
        // Both stops are called before the gate opens, so two waiters are pending on the same
        // work. The get() is needed because shared_ptr has no ->* operator.
        auto first = (repo.get()->*c.first)();
        auto second = (repo.get()->*c.second)();
        QTimer::singleShot(30, [gate] { gate->complete(true); });
        // The second waiter is awaited before the first, with a limit far above the 30 ms gate
        // delay.
        EXPECT_NO_THROW(runTask(std::move(second), std::chrono::seconds(5))) << c.name;
        EXPECT_NO_THROW(runTask(std::move(first), std::chrono::seconds(5))) << c.name;
        EXPECT_EQ(*log, QStringList{"running"}) << c.name;
    }
}

TEST_F(RepositoryCoreTest, BackgroundSleepEndsAtDisposeAndDisposeWaitsForIt) {
    RepoClient& alice = client("alice");
    auto repo = alice.build();
    // Both flags start opposite to the expected result, so the checks hold only if sleepFor wrote
    // to both.
    bool sleptThrough = true;
    bool ended = false;
    bool* slept = &sleptThrough;
    bool* done = &ended;
    repo->_startBackground([repo, slept, done] { return sleepFor(repo, slept, done); });
    // The sleep is five minutes and the limit here five seconds, so dispose has to cut the sleep
    // short; _sleep then returns false.
    runTask(repo->dispose(), std::chrono::seconds(5));
    EXPECT_TRUE(ended);
    EXPECT_FALSE(sleptThrough);
}

TEST_F(RepositoryCoreTest, DisposeDuringStartOpensNoConnection) {
    RepoClient& alice = client("alice");
    auto repo = alice.build();
    bool sawClosed = false;
    QObject::connect(repo.get(), &ChatRepository::connectionStreamClosed, [&] { sawClosed = true; });
    auto starting = repo->start(); // suspended in its room sync or key registration
    runTask(repo->dispose());
    // The interrupted start is run to its end before the checks, so a connection it opened after
    // dispose would be noticed.
    runTask(std::move(starting));
    EXPECT_EQ(repo->realtimeForTesting(), nullptr);
    EXPECT_TRUE(sawClosed);
    EXPECT_EQ(server->realtimeConnectionCount(), 0);
}

TEST_F(RepositoryCoreTest, ConnectionStreamReportsEveryStateAndStartRegistersTheSigningKey) {
    RepoClient& alice = client("alice");
    auto repo = alice.build();
    QList<bool> states;
    QObject::connect(repo.get(), &ChatRepository::connectionStream, [&](bool s) { states.append(s); });
    runTask(repo->start());
    ASSERT_TRUE(waitUntil([&] { return !states.isEmpty(); }));
    EXPECT_EQ(states, QList<bool>{true});
    EXPECT_TRUE(waitUntil([&] { return repo->_signingKeyRegistered; }));

    // The server stops: false; it comes back: true again, and the reconnect syncs.
    server->stop();
    // An ASSERT rather than an EXPECT, because at(1) below is out of range unless a second state
    // has arrived.
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 2; }));
    EXPECT_EQ(states.at(1), false);
    // The room is created while the server is down, so the client can learn of it only after
    // reconnecting.
    const QString room = server->createRoom(alice.userId(), "while away");
    ASSERT_TRUE(server->restart());
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 3; }));
    EXPECT_EQ(states.at(2), true);
    EXPECT_TRUE(waitUntil([&] { return alice.room(room).has_value(); }));
}

TEST_F(RepositoryCoreTest, RefusedSigningKeyCallsRekeyNeededWithTheRefusedKey) {
    RepoClient& alice = client("alice");
    // Another key is already on record for this device: the server answers 409.
    ASSERT_TRUE(runTask(alice.api.putSigningKey("c29tZSBvdGhlciBrZXk=")));
    const std::optional<QString> ownKey = runTask(alice.mls->signingPublicKeyB64());
    ASSERT_TRUE(ownKey.has_value());

    QStringList refused;
    auto repo = alice.build();
    repo->onRekeyNeeded = [&](const RekeyNeeded& needed) { refused.append(needed.newPublicKeyB64); };
    runTask(repo->_registerSigningKey());
    // The callback carries this device's own key, the one the server turned down, not the key
    // already on record.
    EXPECT_EQ(refused, QStringList{*ownKey});
    EXPECT_FALSE(repo->_signingKeyRegistered);

    // Without a callback nothing happens, and nothing fails.
    repo->onRekeyNeeded = nullptr;
    EXPECT_NO_THROW(runTask(repo->_registerSigningKey()));
}

TEST_F(RepositoryCoreTest, UnavailableMlsSkipsKeyRegistrationAndStartGoesOn) {
    RepoClient& alice = client("alice");
    MlsClientOpener broken;
    broken.open = [](QString, QString) { return failingOpen(); };
    broken.openSealed = [](QString, QString, QByteArray) { return failingOpen(); };
    const QString base = alice.dirs->applicationSupport();
    // The service is replaced before build(), so that the repository is set up with the one whose
    // openers both fail.
    alice.mls = MlsService::create(
        alice.session(),
        [base]() -> QCoro::Task<std::optional<QString>> {
            std::optional<QString> dir = base;
            co_return dir;
        },
        alice.keychain, alice.dirs, broken);
    auto repo = alice.build();
    runTask(repo->start());
    // The connection comes up even though no MLS client could be opened, and the key stays
    // unregistered.
    EXPECT_TRUE(waitUntil([&] { return repo->connected(); }));
    EXPECT_FALSE(repo->_signingKeyRegistered);
}

} // namespace
} // namespace zeltavo::test
