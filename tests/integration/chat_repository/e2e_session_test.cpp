// A session change while the room is busy: the repository is disposed and a new one is built for
// the new session. Nothing of the old one writes once dispose has returned (the new one would
// otherwise race with it), and the new one catches up on everything it missed.
#include "e2e_story.h"

namespace zeltavo::test {
namespace {

// Sends without waiting; a failure is the story's to find in what was stored.
QCoro::Task<> sendInBackground(std::shared_ptr<ChatRepository> repo, QString roomId, QString text) {
    try {
        auto sending = repo->sendText(std::move(roomId), std::move(text));
        co_await std::move(sending);
    } catch (const std::exception&) {
    }
}

class EndToEndSession : public RepoFixture, public ::testing::WithParamInterface<const char*> {
protected:
    bool plain() const { return QLatin1String(GetParam()) == QLatin1String("plain"); }

    // Bob writes every few milliseconds through his repository; in a plain room the server also
    // pushes messages of its own making.
    void startTraffic(RepoClient& bob, const QString& roomId) {
        traffic.setInterval(std::chrono::milliseconds(8));
        QObject::connect(&traffic, &QTimer::timeout, [this, &bob, roomId] {
            ++ticks;
            sendInBackground(bob.repo, roomId, QStringLiteral("tick %1").arg(ticks));
            if (plain())
                server->sendEvent(roomId, bob.userId(), plainText(QStringLiteral("pushed %1").arg(ticks)));
        });
        traffic.start();
    }

    // Nothing written between now and a while later.
    static void expectNoWritesFor(RepoClient& c, std::chrono::milliseconds quiet) {
        const DbSnapshot atDispose = snapshotOf(*c.db);
        spin(quiet);
        EXPECT_EQ(snapshotOf(*c.db), atDispose) << "the disposed repository wrote";
    }

    // The device ends with exactly the server's messages, every one readable.
    void expectCaughtUp(RepoClient& c, const QString& roomId) {
        EXPECT_TRUE(eventually([&] { return seenBy(c, roomId) == seenByServer(*server, roomId); }))
            << c.messages(roomId).size() << " of " << server->lastSeq(roomId);
        const QList<QJsonObject> onServer = server->storedMessages(roomId);
        const QList<Message> mine = c.messages(roomId);
        ASSERT_EQ(mine.size(), onServer.size());
        QList<qint64> undecryptable;
        for (qsizetype i = 0; i < mine.size(); ++i) {
            if (onServer[i].value("content").toObject().value("hint").toString() == QLatin1String("none"))
                continue; // a commit
            ASSERT_TRUE(mine[i].contentJson) << "seq " << mine[i].seq;
            const QJsonObject payload = payloadOf(mine[i]);
            if (payload.value("type").toString() == QLatin1String("undecryptable"))
                undecryptable.append(mine[i].seq);
            else if (plain())
                EXPECT_EQ(parseObject(*mine[i].contentJson), onServer[i].value("content").toObject());
            else
                EXPECT_TRUE(payload.value("text").toString().startsWith("tick")) << "seq " << mine[i].seq;
        }
        EXPECT_TRUE(undecryptable.isEmpty()) << "messages the device can no longer read, the first at seq "
                                             << undecryptable.value(0) << " of " << undecryptable.size();
    }

    QTimer traffic;
    int ticks = 0;
};

TEST_P(EndToEndSession, NothingIsWrittenAfterDisposeWhileTrafficFlowsAndTheNextSessionCatchesUp) {
    RepoClient& alice = client("Alice");
    RepoClient& bob = client("Bob");
    QString roomId;
    ASSERT_NO_FATAL_FAILURE(meetInRoom(alice, {&bob}, GetParam(), &roomId));

    startTraffic(bob, roomId);
    ASSERT_TRUE(eventually([&] { return runTask(alice.db->messageCount()) > 20; }))
        << "Alice hears the traffic";
    const qint64 atDispose = server->lastSeq(roomId);
    runTask(alice.repo->dispose());
    expectNoWritesFor(alice, std::chrono::milliseconds(600));
    EXPECT_GT(server->lastSeq(roomId), atDispose + 10) << "the traffic went on";

    // The next session starts while Bob still writes, then Bob stops and his sends settle.
    alice.restartSession();
    spin(std::chrono::milliseconds(300));
    traffic.stop();
    EXPECT_TRUE(eventually([&] { return bob.outbox().isEmpty(); }));
    expectCaughtUp(alice, roomId);
    expectCaughtUp(bob, roomId);
}

TEST_P(EndToEndSession, ARepositoryDisposedInTheMiddleOfACatchUpWritesNothingMoreAndTheNextFinishesIt) {
    RepoClient& alice = client("Alice");
    RepoClient& bob = client("Bob");
    QString roomId;
    ASSERT_NO_FATAL_FAILURE(meetInRoom(alice, {&bob}, GetParam(), &roomId));

    // A backlog of more than one page while Alice is away.
    runTask(alice.repo->dispose());
    for (int i = 1; i <= 450; ++i)
        runTask(bob.repo->sendText(roomId, QStringLiteral("tick %1").arg(i)));
    ASSERT_TRUE(bob.outbox().isEmpty());
    const qint64 had = runTask(alice.db->messageCount());

    // A repository that starts catching up and is disposed once its first page is stored.
    alice.build();
    auto starting = alice.repo->start();
    EXPECT_TRUE(
        eventually([&] { return runTask(alice.db->messageCount()) > had; }, std::chrono::seconds(20)));
    runTask(alice.repo->dispose());
    runTask(std::move(starting)); // already over: dispose waits for it
    expectNoWritesFor(alice, std::chrono::milliseconds(500));

    alice.restartSession();
    expectCaughtUp(alice, roomId);
}

INSTANTIATE_TEST_SUITE_P(Modes, EndToEndSession, ::testing::Values("plain", "mls10"));

} // namespace
} // namespace zeltavo::test
