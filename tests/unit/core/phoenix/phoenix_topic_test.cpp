/*
 * Drives topics end to end over a real WebSocket to a server in the same process. Tests build the
 * client through the harness, take a topic from it, then compare three views: the reply the caller
 * got, the topic's own state and the frames the server recorded. That something did not happen is
 * mostly shown by order rather than by waiting: once a later push is answered, what was sent
 * before it has been handled. Time-outs pass quickly because the client's timers are scaled down,
 * and a test that must not time out freezes them.
 */
#include "phoenix_harness.h"

#include <QJsonArray>

using namespace zeltavo;
using namespace zeltavo::test;
using namespace std::chrono_literals;

namespace {

// Names the type, so that nested braces become a QJsonObject. The call's parentheses also keep the
// commas inside the braces from splitting the arguments of macros such as EXPECT_EQ.
QJsonObject obj(std::initializer_list<QPair<QString, QJsonValue>> items) {
    return QJsonObject(items);
}

// TEST_F takes the suite's name from this class. Each test gets its own server, timers and client
// from the base class.
class PhoenixTopicTest : public PhoenixTest {};

} // namespace

TEST_F(PhoenixTopicTest, JoinSendsOneJoinFrameAndTakesTheServersAnswer) {
    struct Case {
        const char* topic;
        bool refused;
        const char* status;
    };
    const Case cases[] = {{"room:open", false, "ok"}, {"room:closed", true, "error"}};
    connected();
    // Must be set before the second round joins, as the server decides when the join frame
    // arrives. The topic of the first round is not affected.
    server.refusedTopics.insert(QStringLiteral("room:closed"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.topic);
        auto topic = client->topic(QString::fromLatin1(c.topic));
        const PhoenixReply reply = runTask(topic->join());
        EXPECT_EQ(reply.status, QLatin1String(c.status));
        // A refused join ends the attempt as well: the topic is neither joined nor still joining,
        // so it is not stuck waiting.
        EXPECT_EQ(topic->joined(), !c.refused);
        EXPECT_FALSE(topic->joining());
        // Both rounds use the same connection, which by the second round holds two join frames.
        // The newest one belongs to this round.
        const ReceivedFrame frame = server.last().framesOf(QStringLiteral("phx_join")).last();
        // A refused topic has a join ref too, so the checks below may dereference it in both
        // rounds.
        ASSERT_TRUE(topic->joinRef().has_value());
        // A join frame carries one value twice: its own ref is also the join ref that later pushes
        // of the topic repeat.
        EXPECT_EQ(frame.joinRef.toString(), *topic->joinRef());
        EXPECT_EQ(frame.ref.toString(), *topic->joinRef());
        EXPECT_EQ(frame.topic, QLatin1String(c.topic));
        EXPECT_TRUE(frame.payload.isEmpty()); // the token travels only in the header
        if (c.refused) {
            EXPECT_EQ(reasonOf(reply), QLatin1String("unauthorized"));
        }
    }
}

TEST_F(PhoenixTopicTest, ConcurrentJoinsShareOneFrameAndAJoinedTopicSendsNothing) {
    connected();
    auto topic = client->topic(QStringLiteral("room:a"));
    // QCoro tasks run at once up to their first wait. The first join is therefore already waiting
    // for the server when the second is called, since no event loop has run in between.
    auto first = startTask(topic->join());
    auto second = startTask(topic->join());
    ASSERT_TRUE(waitUntil([&] { return first->has_value() && second->has_value(); }));
    EXPECT_TRUE((*first)->isOk());
    EXPECT_TRUE((*second)->isOk());
    EXPECT_EQ(server.last().framesOf(QStringLiteral("phx_join")).size(), 1);

    // The topic is joined by now, so the answer is made locally: "ok" with an empty response.
    const PhoenixReply again = runTask(topic->join());
    EXPECT_EQ(again.status, QLatin1String("ok"));
    EXPECT_TRUE(again.response.isEmpty());
    // A push after it is the next frame on the wire: the second join sent nothing.
    runTask(topic->push(QStringLiteral("probe"), {}));
    // One phx_join and the probe make two. Counting every frame, not only joins, also catches any
    // other frame the repeated join might have caused.
    EXPECT_EQ(server.last().frames.size(), 2);
    EXPECT_EQ(server.last().frames.last().event, QLatin1String("probe"));
}

TEST_F(PhoenixTopicTest, JoinAndPushWhileNotConnectedAnswerDisconnectedAndSendNothing) {
    // connect() is not called here, so the client exists without a connection.
    makeClient();
    auto topic = client->topic(QStringLiteral("room:a"));
    const PhoenixReply join = runTask(topic->join());
    const PhoenixReply push = runTask(topic->push(QStringLiteral("message:send"), {}));
    for (const PhoenixReply& reply : {join, push}) {
        EXPECT_EQ(reply.status, QLatin1String("error"));
        // The whole response is compared, so a further key beside the reason would fail the test.
        EXPECT_EQ(reply.response, obj({{QStringLiteral("reason"), QStringLiteral("disconnected")}}));
    }
    EXPECT_FALSE(topic->joined());
    // Neither call opened a connection by itself.
    EXPECT_TRUE(server.connections().empty());
}

TEST_F(PhoenixTopicTest, PushCarriesTheJoinRefAndIsAnsweredByItsReply) {
    connected();
    auto joined = joinedTopic(QStringLiteral("room:a"));
    auto never = client->topic(QStringLiteral("room:b"));
    const QJsonObject payload =
        obj({{QStringLiteral("body"), QStringLiteral("x")}, {QStringLiteral("n"), 2}});

    // The fixture puts the payload it received under "echo", so this reply shows both that the
    // push was matched to its answer and that the payload arrived whole.
    const PhoenixReply reply = runTask(joined->push(QStringLiteral("message:send"), payload));
    EXPECT_TRUE(reply.isOk());
    EXPECT_EQ(reply.response.value(QLatin1String("echo")).toObject(), payload);
    const ReceivedFrame sent = server.last().frames.last();
    EXPECT_EQ(sent.joinRef.toString(), *joined->joinRef());
    // Refs count up over the frames sent: the join came first, so this push is the second and
    // carries "2".
    EXPECT_EQ(sent.ref.toString(), QStringLiteral("2"));
    EXPECT_EQ(sent.topic, QLatin1String("room:a"));
    EXPECT_EQ(sent.event, QLatin1String("message:send"));
    EXPECT_EQ(sent.payload, payload);

    // Pushing does not need a join. The frame is still sent and answered, only with null where the
    // join ref would be.
    runTask(never->push(QStringLiteral("typing"), {}));
    EXPECT_TRUE(server.last().frames.last().joinRef.isNull());
}

TEST_F(PhoenixTopicTest, PushAndJoinTimeOutAndLateRepliesChangeNothing) {
    connected();
    // The server records these frames but does not answer them, so both calls can end only by
    // their time-out.
    server.silentEvents = {QStringLiteral("message:send"), QStringLiteral("phx_join")};
    auto topic = client->topic(QStringLiteral("room:a"));

    const PhoenixReply join = runTask(topic->join());
    EXPECT_EQ(reasonOf(join), QLatin1String("timeout"));
    EXPECT_FALSE(topic->joined());
    const PhoenixReply push = runTask(topic->push(QStringLiteral("message:send"), {}));
    EXPECT_EQ(push.status, QLatin1String("error"));
    EXPECT_EQ(reasonOf(push), QLatin1String("timeout"));
    // The recorded delay is the one the client asked for, before scaling: 10 s is asked for, while
    // the test waits about 10 s / 100 = 100 ms.
    for (std::chrono::milliseconds d : timers.delays(PhoenixTimerRole::reply))
        EXPECT_EQ(d, 10s);

    // Late answers to both: dropped, the topic stays unjoined and the connection up.
    for (const ReceivedFrame& f : server.last().frames)
        server.reply(f.ref.toString(), f.topic, obj({{QStringLiteral("status"), QStringLiteral("ok")}}));
    // Only now may the server answer again. The reply to the next push is sent behind the late
    // ones, so once it is here they have been handled, and the checks after it are meaningful.
    server.silentEvents.clear();
    const PhoenixReply next = runTask(topic->push(QStringLiteral("message:send"), {}));
    EXPECT_TRUE(next.isOk());
    EXPECT_FALSE(topic->joined());
    // A single true means the connection came up once and did not go down.
    EXPECT_EQ(states, QList<bool>{true});
}

TEST_F(PhoenixTopicTest, ReplyPayloadShapes) {
    struct Case {
        const char* name;
        QJsonObject payload;
        bool accepted;        // else dropped, and the caller keeps waiting
        QJsonObject response; // when accepted
    };
    // Used both in replies that are accepted and in replies that are dropped, so what decides is
    // the status and not the response.
    const QJsonObject body = obj({{QStringLiteral("id"), 7}});
    const Case cases[] = {
        {"response absent", obj({{"status", "ok"}}), true, {}},
        {"response null", obj({{"status", "ok"}, {"response", QJsonValue::Null}}), true, {}},
        {"response object", obj({{"status", "error"}, {"response", body}}), true, body},
        {"status not text", obj({{"status", 1}, {"response", body}}), false, {}},
        {"status absent", obj({{"response", body}}), false, {}},
        {"response an array", obj({{"status", "ok"}, {"response", QJsonArray{1}}}), false, {}},
        {"response a text", obj({{"status", "ok"}, {"response", "x"}}), false, {}},
    };
    timers.frozen.insert(PhoenixTimerRole::reply); // a dropped reply must not end by time-out here
    connected();
    server.silentEvents.insert(QStringLiteral("ask"));
    auto topic = client->topic(QStringLiteral("room:a"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Earlier rounds left their "ask" frames on the same connection. Waiting for the count to
        // grow avoids picking up an old ref.
        const qsizetype before = server.last().framesOf(QStringLiteral("ask")).size();
        // Started in the background, because the reply can be written only after the frame has
        // arrived and shown its ref.
        auto result = startTask(topic->push(QStringLiteral("ask"), {}));
        ASSERT_TRUE(waitUntil([&] { return server.last().framesOf(QStringLiteral("ask")).size() > before; }));
        const QString ref = server.last().framesOf(QStringLiteral("ask")).last().ref.toString();
        // Replies are matched by ref alone, whatever topic they name. A well-formed second reply
        // tells whether the first was taken or dropped.
        server.reply(ref, QStringLiteral("room:elsewhere"), c.payload);
        server.reply(ref, QStringLiteral("room:a"), obj({{"status", "second"}}));
        ASSERT_TRUE(waitUntil([&] { return result->has_value(); }));
        if (c.accepted) {
            EXPECT_EQ((*result)->status, c.payload.value(QLatin1String("status")).toString());
            EXPECT_EQ((*result)->response, c.response);
        } else {
            // With {"status":1}, for example, the first reply is dropped and the call stays
            // pending. The second then ends it, and as it has no response key the response is
            // empty.
            EXPECT_EQ((*result)->status, QLatin1String("second"));
            EXPECT_TRUE((*result)->response.isEmpty());
        }
    }
    EXPECT_EQ(states, QList<bool>{true});
}

TEST_F(PhoenixTopicTest, ServerFramesReachTheirTopicsListeners) {
    connected();
    auto a = joinedTopic(QStringLiteral("room:a"));
    auto b = joinedTopic(QStringLiteral("room:b"));
    QList<PhoenixEvent> seenA, seenB;
    // Connected after both joins, so the lists hold only what the frames below cause.
    QObject::connect(a.get(), &PhoenixTopic::events, a.get(),
                     [&](const PhoenixEvent& e) { seenA.append(e); });
    QObject::connect(b.get(), &PhoenixTopic::events, b.get(),
                     [&](const PhoenixEvent& e) { seenB.append(e); });

    const QJsonObject msg = obj({{"seq", 1}});
    // Sent first on purpose: when the later frames have been seen, this one has been handled too
    // and has reached neither list.
    server.sendFrame(QJsonValue::Null, QJsonValue::Null, QStringLiteral("room:unknown"),
                     QStringLiteral("message:new"), msg);
    server.sendFrame(QJsonValue::Null, QJsonValue::Null, QStringLiteral("room:a"),
                     QStringLiteral("message:new"), msg);
    // A reply without a ref is an ordinary event.
    server.sendFrame(QJsonValue::Null, QJsonValue::Null, QStringLiteral("room:a"),
                     QStringLiteral("phx_reply"), msg);
    // No call waits for ref "99". A ref does not turn a phx_error into a reply: it goes to the
    // listeners and also ends the join of this topic.
    server.sendFrame(QJsonValue::Null, QStringLiteral("99"), QStringLiteral("room:b"),
                     QStringLiteral("phx_error"), {});
    ASSERT_TRUE(waitUntil([&] { return seenA.size() == 2 && seenB.size() == 1; }));

    EXPECT_EQ(seenA[0].event, QLatin1String("message:new"));
    EXPECT_EQ(seenA[0].payload, msg);
    EXPECT_EQ(seenA[1].event, QLatin1String("phx_reply"));
    EXPECT_EQ(seenB[0].event, QLatin1String("phx_error"));
    EXPECT_TRUE(a->joined());
    EXPECT_FALSE(b->joined());
    // A frame for an unknown name does not register a topic. The lookup uses existingTopic(),
    // which leaves the registry as it is.
    EXPECT_FALSE(client->existingTopic(QStringLiteral("room:unknown")));

    // "phx_close" unjoins as well; a new join brings the topic back.
    server.sendFrame(QJsonValue::Null, QJsonValue::Null, QStringLiteral("room:a"),
                     QStringLiteral("phx_close"), {});
    // The state is polled because the server's close has no reply to wait for.
    ASSERT_TRUE(waitUntil([&] { return !a->joined(); }));
    EXPECT_TRUE(runTask(a->join()).isOk());
    EXPECT_TRUE(a->joined());
}

TEST_F(PhoenixTopicTest, MalformedMessagesAreDroppedAndTheConnectionStaysUp) {
    // All but the last break the shape of a frame: not JSON, not an array, zero, four or six
    // elements, a numeric ref, a topic or event that is not text, or a payload that is not an
    // object. The last is well formed but names a topic that nobody holds.
    const char* texts[] = {
        "not json",
        "{\"a\":1}",
        "\"text\"",
        "[]",
        "[null,null,\"room:a\",\"message:new\"]",
        "[null,null,\"room:a\",\"message:new\",{},{}]",
        "[null,1,\"room:a\",\"message:new\",{}]",
        "[null,null,null,\"message:new\",{}]",
        "[null,null,\"room:a\",7,{}]",
        "[null,null,\"room:a\",\"message:new\",[]]",
        "[null,null,\"room:a\",\"message:new\",null]",
        "[null,\"5\",\"room:a\",\"phx_reply\",\"ok\"]",
        "[null,null,\"room:nobody\",\"message:new\",{}]",
    };
    connected();
    auto topic = joinedTopic(QStringLiteral("room:a"));
    int events = 0;
    QObject::connect(topic.get(), &PhoenixTopic::events, topic.get(), [&](const PhoenixEvent&) { ++events; });
    for (const char* text : texts)
        server.sendText(QString::fromUtf8(text));
    // The same bytes sent as text would be a valid event for room:a. They are dropped because the
    // message is binary.
    server.sendBinary(QByteArrayLiteral("[null,null,\"room:a\",\"message:new\",{}]"));

    // The reply to this push arrives after every message above: they have all been handled.
    const PhoenixReply reply = runTask(topic->push(QStringLiteral("message:send"), {}));
    EXPECT_TRUE(reply.isOk());
    EXPECT_EQ(events, 0);
    EXPECT_TRUE(client->connected());
    EXPECT_TRUE(topic->joined());
    EXPECT_EQ(states, QList<bool>{true});
}

TEST_F(PhoenixTopicTest, LeaveSendsLeaveUnregistersAndEndsTheStream) {
    connected();
    auto topic = joinedTopic(QStringLiteral("room:a"));
    // Never joined, to show that leaving does the local part, closing the stream and
    // unregistering, without a frame.
    auto unjoined = client->topic(QStringLiteral("room:b"));
    bool closedA = false, closedB = false;
    QObject::connect(topic.get(), &PhoenixTopic::eventsClosed, topic.get(), [&] { closedA = true; });
    QObject::connect(unjoined.get(), &PhoenixTopic::eventsClosed, unjoined.get(), [&] { closedB = true; });

    runTask(topic->leave());
    runTask(unjoined->leave());
    EXPECT_TRUE(closedA);
    EXPECT_TRUE(closedB);
    EXPECT_FALSE(topic->joined());
    EXPECT_FALSE(client->existingTopic(QStringLiteral("room:a")));
    EXPECT_FALSE(client->existingTopic(QStringLiteral("room:b")));
    const QList<ReceivedFrame> leaves = server.last().framesOf(QStringLiteral("phx_leave"));
    ASSERT_EQ(leaves.size(), 1); // only the joined topic says goodbye
    EXPECT_EQ(leaves[0].topic, QLatin1String("room:a"));
    // The topic still reports its join ref after leaving, which lets the frame be compared with it
    // here.
    EXPECT_EQ(leaves[0].joinRef.toString(), *topic->joinRef());
    EXPECT_TRUE(leaves[0].payload.isEmpty());

    // A later topic of that name is a fresh one; the left one joins nothing any more.
    auto fresh = client->topic(QStringLiteral("room:a"));
    // The left topic is still held by this test, so its address cannot have been reused for the
    // new one.
    EXPECT_NE(fresh.get(), topic.get());
    EXPECT_FALSE(fresh->joined());
    // The connection is up, as the next join shows. Here "disconnected" means that this topic
    // object no longer belongs to the client.
    EXPECT_EQ(reasonOf(runTask(topic->join())), QLatin1String("disconnected"));
    EXPECT_TRUE(runTask(fresh->join()).isOk());
}
