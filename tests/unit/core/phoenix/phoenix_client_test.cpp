/*
 * Drives a real PhoenixClient against a WebSocket server in the same process and checks how it
 * opens, beats, fails, reconnects and shuts down. The harness supplies the client, the server, the
 * scripted jitter and timers that run faster than the delays they record. Published connection
 * states collect in a list, so a test can require an exact sequence such as up, down, up. Calls
 * that should finish at once go through runTask, those that must stay pending through startTask,
 * and waitUntil watches for what follows. Server switches are normally set before the traffic they
 * affect.
 */
#include "phoenix_harness.h"

#include <QSet>

using namespace zeltavo;
using namespace zeltavo::test;
using namespace std::chrono_literals;

namespace {

class PhoenixClientTest : public PhoenixTest {
protected:
    // A port on which nothing listens: every open is refused.
    void refuseConnections() { server.stop(); }
};

} // namespace

TEST_F(PhoenixClientTest, OpensWithTheTokenHeaderAndVersionAndPublishesUp) {
    makeClient();
    EXPECT_FALSE(client->connected());
    EXPECT_TRUE(server.connections().empty()); // construction opens nothing
    runTask(client->connect());

    EXPECT_TRUE(client->connected());
    EXPECT_EQ(states, QList<bool>{true});
    // The size is asserted before last() is used, because there would be no connection to look at
    // otherwise.
    ASSERT_EQ(server.connections().size(), 1u);
    const FixtureConnection& c = server.last();
    EXPECT_EQ(c.path, QLatin1String("/socket/websocket"));
    EXPECT_EQ(c.query, QLatin1String("vsn=2.0.0"));
    EXPECT_TRUE(c.hasToken);
    EXPECT_EQ(c.token, QByteArrayLiteral("tok-1"));
}

TEST_F(PhoenixClientTest, AnsweredHeartbeatsKeepTheLinkUp) {
    connected();
    // Three beats mean that the first two were answered in time, since one unanswered beat takes
    // the link down.
    ASSERT_TRUE(waitUntil([&] { return server.last().framesOf(QStringLiteral("heartbeat")).size() >= 3; }));

    const QList<ReceivedFrame> beats = server.last().framesOf(QStringLiteral("heartbeat"));
    // On an empty registry the first frame of all is the first heartbeat, ref "1".
    EXPECT_EQ(server.last().frames.first().event, QLatin1String("heartbeat"));
    // No topic is joined, so heartbeats alone draw from the ref counter and the refs must run "1",
    // "2", "3" without a gap.
    for (qsizetype i = 0; i < beats.size(); ++i) {
        EXPECT_TRUE(beats[i].joinRef.isNull());
        EXPECT_EQ(beats[i].ref.toString(), QString::number(i + 1));
        EXPECT_EQ(beats[i].topic, QLatin1String("phoenix"));
        EXPECT_TRUE(beats[i].payload.isEmpty());
    }
    // The factory records the delay the client asked for, before it is shortened for the test, so
    // the real 30 s can be checked here.
    for (std::chrono::milliseconds d : timers.delays(PhoenixTimerRole::heartbeat))
        EXPECT_EQ(d, 30s);
    EXPECT_EQ(states, QList<bool>{true});
    EXPECT_EQ(timers.count(PhoenixTimerRole::reconnect), 0);
}

TEST_F(PhoenixClientTest, AnUnansweredHeartbeatTakesTheLinkDownAndItComesBack) {
    server.answerHeartbeats = false;
    connected();
    // A joined topic is needed to see that the recovery also brings the subscription back and not
    // just the socket.
    auto topic = joinedTopic(QStringLiteral("room:a"));
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 2; }));

    // Just the first two states are compared. Heartbeats stay unanswered, so the next link may
    // also have gone down by the time this runs.
    EXPECT_EQ(states.mid(0, 2), (QList<bool>{true, false}));
    // One heartbeat, then a whole silent interval, then the client closes the socket itself.
    EXPECT_EQ(server.connections().front()->framesOf(QStringLiteral("heartbeat")).size(), 1);
    EXPECT_TRUE(waitUntil([&] { return server.connections().front()->closed; }));
    EXPECT_GE(timers.count(PhoenixTimerRole::reconnect), 1);

    ASSERT_TRUE(waitUntil([&] { return states.size() >= 3; }));
    EXPECT_EQ(states[2], true);
    EXPECT_GE(server.connections().size(), 2u);
    EXPECT_TRUE(waitUntil([&] { return topic->joined(); }));
}

TEST_F(PhoenixClientTest, AHeartbeatPendingWhenTheLinkDropsIsForgotten) {
    // The first heartbeat goes unanswered and the link drops before the next tick.
    server.answerHeartbeats = false;
    // The hook runs inside the server's text handler, before the answer is considered. The drop is
    // therefore queued and happens once the handler has returned. The test on the connection count
    // limits it to the first link.
    server.onFrame = [this](FixtureConnection&, const ReceivedFrame& frame) {
        if (frame.event != QLatin1String("heartbeat") || server.connections().size() != 1)
            return;
        QMetaObject::invokeMethod(
            &server,
            [this] {
                server.dropAll();
                server.answerHeartbeats = true;
            },
            Qt::QueuedConnection);
    };
    connected();
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 3; }));
    ASSERT_EQ(server.connections().size(), 2u);

    // The next connection starts without it: its heartbeats are fresh, answered, and two whole
    // intervals pass with the link up.
    ASSERT_TRUE(waitUntil(
        [&] { return server.connections()[1]->framesOf(QStringLiteral("heartbeat")).size() >= 3; }));
    // Had the old heartbeat still counted as pending, the first tick on the new link would have
    // taken it down and added another false.
    EXPECT_EQ(states, (QList<bool>{true, false, true}));
    EXPECT_EQ(server.connections().size(), 2u);
    const QString stale =
        server.connections()[0]->framesOf(QStringLiteral("heartbeat")).first().ref.toString();
    const QList<ReceivedFrame> beats = server.connections()[1]->framesOf(QStringLiteral("heartbeat"));
    // Refs continue across links, so a larger number shows that this is a new heartbeat and not
    // the old one sent again.
    EXPECT_GT(beats.first().ref.toString().toLongLong(), stale.toLongLong());
    EXPECT_TRUE(client->connected());
}

// Follows one outage from start to end: a pending push fails, pushes made while down fail at once,
// and after the restart the topics are joining before the up state is published.
TEST_F(PhoenixClientTest, AServerRestartFailsWaitersAndRejoinsEveryTopicBeforeUp) {
    connected();
    auto a = joinedTopic(QStringLiteral("room:a"));
    auto b = joinedTopic(QStringLiteral("room:b"));
    const QString oldRefA = *a->joinRef();
    server.silentEvents.insert(QStringLiteral("message:send"));
    // The server stays silent on this event, so the push is still waiting when the link goes down.
    // The wait below makes sure the frame has really left the client.
    auto waiting = startTask(a->push(QStringLiteral("message:send"), {}));
    ASSERT_TRUE(waitUntil([&] { return !server.last().framesOf(QStringLiteral("message:send")).isEmpty(); }));

    // On the first "up" after the restart, push a probe: it must follow both joins on the wire.
    bool joiningAtUp = false;
    // At the up after the restart states holds true, false, true, so the size test passes over
    // earlier states. The flag is read inside the signal, because later the joins may already have
    // been answered.
    QObject::connect(client.get(), &PhoenixClient::connectionStream, client.get(), [&](bool up) {
        if (!up || states.size() < 3)
            return;
        joiningAtUp = a->joining() && b->joining();
        startTask(b->push(QStringLiteral("probe"), {}));
    });

    // Saved so the server can come back on the same port, which is the address the client keeps
    // retrying.
    const quint16 port = server.port();
    server.stop();
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 2; }));
    EXPECT_EQ(states, (QList<bool>{true, false}));
    ASSERT_TRUE(waitUntil([&] { return waiting->has_value(); }));
    EXPECT_EQ(reasonOf(**waiting), QLatin1String("disconnected"));
    // The topics stay registered after the loss but no longer count as joined, which is what lets
    // the client join them again by itself.
    EXPECT_FALSE(a->joined());
    EXPECT_FALSE(b->joined());
    EXPECT_TRUE(client->existingTopic(QStringLiteral("room:a")));

    // While down a push answers at once and nothing is queued.
    EXPECT_EQ(reasonOf(runTask(a->push(QStringLiteral("message:send"), {}))), QLatin1String("disconnected"));
    // Refused opens while down publish no second false.
    ASSERT_TRUE(waitUntil([&] { return timers.count(PhoenixTimerRole::reconnect) >= 3; }));
    EXPECT_EQ(states.size(), 2);

    // The fixture keeps closed connections in its list, so the restart is measured as one more
    // than before and not as a fixed number.
    const size_t before = server.connections().size();
    ASSERT_TRUE(server.listen(port));
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 3; }));
    EXPECT_EQ(states.last(), true);
    EXPECT_TRUE(joiningAtUp);
    ASSERT_EQ(server.connections().size(), before + 1);
    // Three frames are expected: the two joins and the probe. Asserting the count first keeps the
    // index accesses below in range.
    ASSERT_TRUE(waitUntil([&] { return server.last().frames.size() >= 3; }));
    const QList<ReceivedFrame>& frames = server.last().frames;
    EXPECT_EQ(frames[0].event, QLatin1String("phx_join"));
    EXPECT_EQ(frames[1].event, QLatin1String("phx_join"));
    // Compared as a set because the order in which the two topics rejoin is not part of the
    // contract.
    EXPECT_EQ((QSet<QString>{frames[0].topic, frames[1].topic}),
              (QSet<QString>{QStringLiteral("room:a"), QStringLiteral("room:b")}));
    EXPECT_EQ(frames[2].event, QLatin1String("probe"));
    // The push that failed with "disconnected" must not be sent again on the new link, as its
    // caller has already been told that it failed.
    EXPECT_TRUE(server.last().framesOf(QStringLiteral("message:send")).isEmpty());
    // One counter for the whole life of the client: refs go on after a reconnect.
    EXPECT_GT(a->joinRef()->toLongLong(), oldRefA.toLongLong());
    EXPECT_TRUE(waitUntil([&] { return a->joined() && b->joined(); }));
}

TEST_F(PhoenixClientTest, ClosedByTheServerGoesDownAndReconnects) {
    connected();
    // Ends the link with a WebSocket close handshake, unlike dropAll(), which aborts it. The
    // client must reconnect after this polite ending too.
    server.closeAll();
    ASSERT_TRUE(waitUntil([&] { return states.size() >= 3; }));
    EXPECT_EQ(states, (QList<bool>{true, false, true}));
    EXPECT_EQ(server.connections().size(), 2u);
}

TEST_F(PhoenixClientTest, BackoffDoublesToThirtyTwoSecondsAndRestartsAfterAnOpen) {
    // Refused opens fail at once; the one that reaches the server must not lapse on a busy
    // machine and draw the jitter meant for the back-off after it.
    timers.frozen.insert(PhoenixTimerRole::handshake);
    const quint16 port = server.port();
    refuseConnections();
    // One value is used per attempt, counted from 0. Attempt 1 waits 1000 + 499 = 1499 ms. Attempt
    // 8 is past the cap, so its exponent stays 6 and it waits 32000 + 4 = 32004 ms.
    jitter = {0, 499, 7, 100, 250, 1, 2, 3, 4};
    makeClient();
    runTask(client->connect()); // completes although the open failed
    EXPECT_FALSE(client->connected());

    // Attempt n waits 500 ms x 2^min(n, 6) plus the jitter drawn for it.
    const std::chrono::milliseconds expected[] = {500ms,   1499ms,  2007ms,  4100ms, 8250ms,
                                                  16001ms, 32002ms, 32003ms, 32004ms};
    ASSERT_TRUE(waitUntil([&] { return timers.count(PhoenixTimerRole::reconnect) >= 9; }, 30s));
    const auto delays = timers.delays(PhoenixTimerRole::reconnect);
    for (size_t i = 0; i < std::size(expected); ++i)
        EXPECT_EQ(delays[i], expected[i]) << "attempt " << i;
    EXPECT_TRUE(states.isEmpty()); // failed opens of a client that never was up publish nothing

    jitter = {42};
    ASSERT_TRUE(server.listen(port));
    ASSERT_TRUE(waitUntil([&] { return client->connected(); }, 30s));
    // The number of reconnect timers so far is also the index of the next one, so delays[before]
    // is the first wait after the drop.
    const int before = timers.count(PhoenixTimerRole::reconnect);
    server.dropAll();
    ASSERT_TRUE(waitUntil([&] { return timers.count(PhoenixTimerRole::reconnect) > before; }));
    // 500 + 42 means that the successful open has set the attempt count back to 0. Without that
    // the wait would still be above 32 s.
    EXPECT_EQ(timers.delays(PhoenixTimerRole::reconnect)[size_t(before)], 542ms);
}

TEST_F(PhoenixClientTest, DefaultJitterIsAWholeNumberFromZeroTo499) {
    refuseConnections();
    // Leaves the client its own random jitter, so the delays can only be checked against a range.
    makeClient(/*scriptedJitter=*/false);
    runTask(client->connect());
    ASSERT_TRUE(waitUntil([&] { return timers.count(PhoenixTimerRole::reconnect) >= 8; }, 30s));
    const auto delays = timers.delays(PhoenixTimerRole::reconnect);
    for (size_t i = 0; i < delays.size(); ++i) {
        // The exponent stops at 6, so delays 6 and 7 share a base of 32000 ms and may lie between
        // 32000 and 32499 ms.
        const auto base = 500ms * (1 << std::min<int>(int(i), 6));
        EXPECT_GE(delays[i], base) << "attempt " << i;
        EXPECT_LE(delays[i], base + 499ms) << "attempt " << i;
    }
}

TEST_F(PhoenixClientTest, ARefusedHandshakeIsAFailedOpen) {
    server.refuseHandshakes = true;
    makeClient();
    runTask(client->connect());
    EXPECT_FALSE(client->connected());
    EXPECT_TRUE(states.isEmpty());
    ASSERT_TRUE(waitUntil([&] { return timers.count(PhoenixTimerRole::reconnect) >= 2; }));
    // A refused handshake never becomes a connection of the fixture, so the list stays empty
    // although the client did reach the port.
    EXPECT_TRUE(server.connections().empty());

    server.refuseHandshakes = false;
    ASSERT_TRUE(waitUntil([&] { return client->connected(); }, 30s));
    EXPECT_EQ(states, QList<bool>{true});
}

// The server here accepts TCP but never answers the upgrade request, so without a time-out
// connect() would not return.
TEST_F(PhoenixClientTest, AHandshakeThatNeverCompletesTimesOutAndBacksOff) {
    StallingServer stalling;
    Config::overrideHostForTesting(stalling.hostAndPort());
    makeClient();
    auto topic = client->topic(QStringLiteral("room:a"));
    runTask(client->connect()); // returns: the stalled open counts as failed

    EXPECT_FALSE(client->connected());
    EXPECT_TRUE(states.isEmpty());
    ASSERT_EQ(timers.delays(PhoenixTimerRole::handshake).size(), 1u);
    EXPECT_EQ(timers.delays(PhoenixTimerRole::handshake)[0], 10s);
    ASSERT_GE(timers.count(PhoenixTimerRole::reconnect), 1);
    EXPECT_EQ(timers.delays(PhoenixTimerRole::reconnect)[0], 500ms);
    // And the back-off goes on: each stalled attempt is abandoned and the next one grows.
    ASSERT_TRUE(waitUntil([&] { return timers.count(PhoenixTimerRole::reconnect) >= 3; }));
    // The waits are 500, 1000 and 2000 ms with a jitter of 0, so the third one shows that a
    // time-out raises the attempt count just like a refusal.
    EXPECT_EQ(timers.delays(PhoenixTimerRole::reconnect)[2], 2000ms);
    EXPECT_GE(stalling.accepted(), 3);
    // Joining while the link is down answers at once instead of waiting for a later open.
    EXPECT_EQ(reasonOf(runTask(topic->join())), QLatin1String("disconnected"));
}

TEST_F(PhoenixClientTest, DisposeAnswersPendingRepliesAtOnce) {
    timers.frozen.insert(PhoenixTimerRole::reply); // no reply may end by its time-out
    connected();
    server.silentEvents = {QStringLiteral("message:send"), QStringLiteral("phx_join")};
    auto a = client->topic(QStringLiteral("room:a"));
    auto join = startTask(a->join());
    // A second join of the same topic while the first is pending. Both callers must receive the
    // answer, so neither may be lost when the client shuts down.
    auto alsoJoin = startTask(a->join());
    auto push = startTask(a->push(QStringLiteral("message:send"), {}));
    ASSERT_TRUE(waitUntil([&] { return server.last().frames.size() >= 2; }));
    // Shows that the answers were still outstanding, so what the tasks return later comes from
    // dispose() and not from the server.
    EXPECT_FALSE(join->has_value());
    EXPECT_FALSE(push->has_value());

    runTask(client->dispose());
    ASSERT_TRUE(waitUntil([&] { return join->has_value() && alsoJoin->has_value() && push->has_value(); }));
    for (const auto& result : {join, alsoJoin, push})
        EXPECT_EQ(reasonOf(**result), QLatin1String("disconnected"));
    EXPECT_FALSE(a->joined());
    EXPECT_FALSE(a->joining());
}

TEST_F(PhoenixClientTest, DisposeClosesTheSocketAndTheStreamAndNothingReconnects) {
    connected();
    auto topic = joinedTopic(QStringLiteral("room:a"));
    runTask(client->dispose());

    EXPECT_TRUE(client->disposed());
    EXPECT_TRUE(streamClosed);
    EXPECT_FALSE(client->connected());
    EXPECT_EQ(states, QList<bool>{true}); // the closing socket does not count as a loss
    EXPECT_TRUE(waitUntil([&] { return server.last().closed; }));
    EXPECT_EQ(reasonOf(runTask(topic->push(QStringLiteral("message:send"), {}))),
              QLatin1String("disconnected"));
    // Several heartbeat and back-off periods pass (scaled): no timer, no new connection.
    EXPECT_FALSE(waitUntil([&] { return server.connections().size() > 1; }, 1000ms));
    EXPECT_EQ(timers.count(PhoenixTimerRole::reconnect), 0);
}

TEST_F(PhoenixClientTest, DisposeDuringAStalledOpenEndsTheAttempt) {
    StallingServer stalling;
    Config::overrideHostForTesting(stalling.hostAndPort());
    // With the handshake timer frozen the time-out cannot end the attempt, which leaves dispose()
    // as the cause when it finishes.
    timers.frozen.insert(PhoenixTimerRole::handshake);
    makeClient();
    // The client is a parameter and not a capture. Parameters are copied into the coroutine frame,
    // while captures live in the temporary lambda, which is gone by the time the coroutine
    // resumes. Returning true gives the test a value to wait for.
    auto attempt = startTask([](PhoenixClient* c) -> QCoro::Task<bool> {
        auto connecting = c->connect();
        co_await std::move(connecting);
        co_return true;
    }(client.get()));
    ASSERT_TRUE(waitUntil([&] { return stalling.accepted() == 1; }));
    EXPECT_FALSE(attempt->has_value());

    runTask(client->dispose());
    ASSERT_TRUE(waitUntil([&] { return attempt->has_value(); }));
    EXPECT_FALSE(client->connected());
    EXPECT_TRUE(states.isEmpty());
    EXPECT_EQ(timers.count(PhoenixTimerRole::reconnect), 0);
}

TEST_F(PhoenixClientTest, DestroyingTheClientAnswersItsWaitersAndOrphansItsTopics) {
    timers.frozen.insert(PhoenixTimerRole::reply);
    connected();
    server.silentEvents.insert(QStringLiteral("message:send"));
    auto topic = joinedTopic(QStringLiteral("room:a"));
    auto push = startTask(topic->push(QStringLiteral("message:send"), {}));
    // Destroys the client without dispose(). The topic is still held by the test, so its later
    // calls must notice that the client is gone and answer "disconnected" instead of reaching into
    // it.
    client.reset();
    ASSERT_TRUE(waitUntil([&] { return push->has_value(); }));
    EXPECT_EQ(reasonOf(**push), QLatin1String("disconnected"));
    EXPECT_EQ(reasonOf(runTask(topic->push(QStringLiteral("message:send"), {}))),
              QLatin1String("disconnected"));
    EXPECT_EQ(reasonOf(runTask(topic->join())), QLatin1String("disconnected"));
}
