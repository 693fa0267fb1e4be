// One sender's messages between real clients, in plain and "mls10" rooms: messages that wait in
// the outbox (the connection down, a device not yet verified) and a message sent the moment they
// go reach every member in the order written; a message the server refuses does not hold the
// ones behind it; and messages held while members join always leave once the last new device is
// resolved.

#include "e2e_story.h"

#include <functional>

namespace zeltavo::test {
namespace {

using namespace std::chrono_literals;

enum class Hold { reconnect, unverifiedDevice };

struct OrderCase {
    const char* name;
    const char* mode;
    Hold hold;
};

void PrintTo(const OrderCase& c, std::ostream* os) {
    *os << c.name;
}

class SendOrderTest : public RepoFixture {
protected:
    // Alice and Bob in a started room of `mode`, both on its channel and idle.
    QString sharedRoom(RepoClient& alice, RepoClient& bob, const QString& mode) {
        QString roomId;
        if (mode == QLatin1String("mls10")) {
            roomId = createMlsRoom(*server, alice, {&bob});
        } else {
            roomId = createRoomAs(alice, QStringLiteral("tea"), mode);
            server->addMember(roomId, bob.userId());
        }
        alice.start();
        bob.start();
        EXPECT_TRUE(eventually([&] { return onChannel(alice, roomId) && onChannel(bob, roomId); }));
        EXPECT_TRUE(eventually([&] { return idle(alice) && idle(bob); }));
        return roomId;
    }
    static bool idle(const RepoClient& c) { return c.repo->_activities == 0; }

    // The texts `c` stored from `senderId`, in the room's order.
    static QStringList textsFrom(RepoClient& c, const QString& roomId, const QString& senderId) {
        QStringList texts;
        for (const Message& m : c.messages(roomId))
            if (m.senderId == senderId && payloadOf(m).value("type") == QLatin1String("text"))
                texts.append(payloadOf(m).value("text").toString());
        return texts;
    }
    QStringList clientIdsOnServer(const QString& roomId, const QString& senderId) {
        QStringList ids;
        for (const QJsonObject& m : server->storedMessages(roomId))
            if (m.value("sender_id") == senderId && m.value("content").toObject().value("hint") != "none")
                ids.append(m.value("client_msg_id").toString());
        return ids;
    }
    static QStringList outboxIds(RepoClient& c) {
        QStringList ids;
        for (const PendingMessage& row : c.outbox())
            ids.append(row.clientMsgId);
        return ids;
    }
};

class HeldThenNewSend : public SendOrderTest, public ::testing::WithParamInterface<OrderCase> {};

// Three messages wait; the moment the first of them reaches the server, a fourth is sent. The
// fourth must not overtake the two still on their way.
TEST_P(HeldThenNewSend, EveryMemberStoresTheFourInTheOrderWritten) {
    const OrderCase c = GetParam();
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString room = sharedRoom(alice, bob, c.mode);

    std::unique_ptr<RepoClient> laptop;
    if (c.hold == Hold::unverifiedDevice) {
        // Bob's new laptop enters the group before its key is in the directory.
        laptop = std::make_unique<RepoClient>(server->addDevice(bob.userId()));
        relayAddByHand(*server, bob, *laptop, room);
        ASSERT_TRUE(eventually([&] { return unverifiedOf(alice, room) == QStringList{laptop->deviceId()}; }));
    } else {
        server->stop();
        ASSERT_TRUE(eventually([&] { return !alice.repo->connected(); }));
    }
    for (const char* text : {"one", "two", "three"})
        runTask(alice.repo->sendText(room, text));
    const QStringList held = outboxIds(alice);
    ASSERT_EQ(held.size(), 3);

    std::optional<QCoro::Task<>> fourth;
    server->setRoomPushObserver([&](const QString& event, const QJsonObject& payload) {
        if (event == "message:send" && payload.value("client_msg_id") == held[0] && !fourth)
            fourth.emplace(alice.repo->sendText(room, "four"));
    });
    if (c.hold == Hold::unverifiedDevice) {
        registerSigningKey(*laptop);
        runTask(alice.repo->_resolveUnverifiedLeaves(room));
    } else {
        ASSERT_TRUE(server->restart());
    }
    ASSERT_TRUE(eventually([&] { return fourth.has_value() && alice.outbox().isEmpty(); }));
    server->setRoomPushObserver({});
    runTask(std::move(*fourth));

    const QStringList written{"one", "two", "three", "four"};
    ASSERT_TRUE(eventually([&] { return textsFrom(bob, room, alice.userId()).size() == 4; }));
    EXPECT_EQ(textsFrom(bob, room, alice.userId()), written);
    EXPECT_EQ(textsFrom(alice, room, alice.userId()), written);
    EXPECT_EQ(clientIdsOnServer(room, alice.userId()).mid(0, 3), held);
}

INSTANTIATE_TEST_SUITE_P(Holds, HeldThenNewSend,
                         ::testing::Values(OrderCase{"PlainOverAReconnect", "plain", Hold::reconnect},
                                           OrderCase{"MlsOverAReconnect", "mls10", Hold::reconnect},
                                           OrderCase{"MlsForAnUnverifiedDevice", "mls10",
                                                     Hold::unverifiedDevice}),
                         [](const ::testing::TestParamInfo<OrderCase>& info) { return info.param.name; });

class RefusedRow : public SendOrderTest, public ::testing::WithParamInterface<const char*> {};

// A reply to a message the server does not have is refused. It stays in the outbox for the
// user's retry or discard, and the rows behind it go; a new send passes over it without trying
// it again, and each outbox pass tries it once more.
TEST_P(RefusedRow, IsPassedOverAndTheRowsBehindItGoInOrder) {
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString room = sharedRoom(alice, bob, GetParam());

    server->stop();
    ASSERT_TRUE(eventually([&] { return !alice.repo->connected(); }));
    runTask(alice.repo->sendText(room, "answer to nothing", 999));
    runTask(alice.repo->sendText(room, "good one"));
    runTask(alice.repo->sendText(room, "good two"));
    const QString refused = outboxIds(alice).value(0);
    const int pushesBefore = server->roomPushCount("message:send");

    ASSERT_TRUE(server->restart());
    ASSERT_TRUE(eventually([&] { return outboxIds(alice) == QStringList{refused} && idle(alice); }));
    EXPECT_EQ(server->roomPushCount("message:send"), pushesBefore + 3);

    runTask(alice.repo->sendText(room, "good three"));
    EXPECT_EQ(server->roomPushCount("message:send"), pushesBefore + 4)
        << "the refused row was not tried again";
    runTask(alice.repo->flushPending());
    EXPECT_EQ(server->roomPushCount("message:send"), pushesBefore + 5) << "a pass tries it again";
    EXPECT_EQ(outboxIds(alice), QStringList{refused});

    const QStringList good{"good one", "good two", "good three"};
    ASSERT_TRUE(eventually([&] { return textsFrom(bob, room, alice.userId()).size() == 3; }));
    EXPECT_EQ(textsFrom(bob, room, alice.userId()), good);
    EXPECT_EQ(textsFrom(alice, room, alice.userId()), good);
}

INSTANTIATE_TEST_SUITE_P(Modes, RefusedRow, ::testing::Values("plain", "mls10"));

enum class Stop { answerLost, channelDropped };

struct StopCase {
    const char* name;
    const char* mode;
    Stop stop;
};

void PrintTo(const StopCase& c, std::ostream* os) {
    *os << c.name;
}

class StopAmidThePushes : public SendOrderTest, public ::testing::WithParamInterface<StopCase> {};

// Six messages wait while the server is away. Back, the outbox pass pushes them without waiting
// for each answer, and at the third the server stops answering: it goes down just after storing
// it (its answer is lost), or it has dropped Alice's subscription to the room's channel (it
// refuses that push and those behind it). The third and every row behind it stay in the outbox,
// and the pass after the next reconnect brings them to every member once each, in order.
TEST_P(StopAmidThePushes, LeavesTheRowsFromThereOnForTheNextPass) {
    const StopCase c = GetParam();
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString room = sharedRoom(alice, bob, c.mode);

    server->stop();
    ASSERT_TRUE(eventually([&] { return !alice.repo->connected(); }));
    QStringList written;
    for (int i = 1; i <= 6; ++i) {
        written.append(QStringLiteral("queued %1").arg(i));
        runTask(alice.repo->sendText(room, written.back()));
    }
    const QStringList queued = outboxIds(alice);
    ASSERT_EQ(queued.size(), 6);

    bool stopped = false;
    server->setRoomPushObserver([&](const QString& event, const QJsonObject& payload) {
        if (event != "message:send" || payload.value("client_msg_id") != queued[2] || stopped)
            return;
        stopped = true;
        if (c.stop == Stop::answerLost)
            server->stop();
        else
            server->dropChannelJoins(room, alice.userId());
    });
    ASSERT_TRUE(server->restart());
    ASSERT_TRUE(eventually([&] { return stopped && idle(alice); }));
    server->setRoomPushObserver({});
    // The outage takes the answers that had not left the server yet, so rows before the third
    // may wait too; whatever waits is the tail of what was written.
    const QStringList waiting = outboxIds(alice);
    EXPECT_EQ(waiting,
              queued.mid(c.stop == Stop::answerLost ? std::min<qsizetype>(2, 6 - waiting.size()) : 2));
    // The third stored, and maybe some behind it, with their answers lost; or only the first two.
    const QStringList stored = clientIdsOnServer(room, alice.userId());
    EXPECT_EQ(stored, queued.mid(0, c.stop == Stop::answerLost ? std::max<qsizetype>(3, stored.size()) : 2));

    server->stop();
    ASSERT_TRUE(eventually([&] { return !alice.repo->connected(); }));
    ASSERT_TRUE(server->restart());
    ASSERT_TRUE(eventually([&] { return alice.repo->connected() && alice.outbox().isEmpty(); }));
    EXPECT_EQ(clientIdsOnServer(room, alice.userId()), queued);
    ASSERT_TRUE(eventually([&] { return textsFrom(bob, room, alice.userId()).size() == 6; }));
    EXPECT_EQ(textsFrom(bob, room, alice.userId()), written);
    EXPECT_EQ(textsFrom(alice, room, alice.userId()), written);
}

INSTANTIATE_TEST_SUITE_P(Stops, StopAmidThePushes,
                         ::testing::Values(StopCase{"PlainAnswerLost", "plain", Stop::answerLost},
                                           StopCase{"PlainChannelDropped", "plain", Stop::channelDropped},
                                           StopCase{"MlsAnswerLost", "mls10", Stop::answerLost},
                                           StopCase{"MlsChannelDropped", "mls10", Stop::channelDropped}),
                         [](const ::testing::TestParamInfo<StopCase>& info) { return info.param.name; });

class ReleaseAfterJoins : public SendOrderTest, public ::testing::WithParamInterface<const char*> {};

// Members join while Bob is away. He comes back and sends a burst at once while their commits
// still arrive: each new device holds his messages until it is resolved. The retry the user
// taps (an outbox pass) runs just as the directory answers for the last devices, so the
// resolution's release meets a pass that has already passed some of the rows.
TEST_P(ReleaseAfterJoins, TheOutboxEmptiesOnceTheLastNewDeviceIsResolved) {
    const QString mode = GetParam();
    RepoClient& alice = client("alice");
    RepoClient& bob = client("bob");
    const QString room = sharedRoom(alice, bob, mode);
    runTask(bob.repo->dispose());

    const auto join = [&](RepoClient& joiner) {
        server->addMember(room, joiner.userId());
        if (mode == QLatin1String("mls10")) {
            registerSigningKey(joiner);
            relayAddByHand(*server, alice, joiner, room);
        }
    };
    std::vector<std::unique_ptr<RepoClient>> joiners;
    for (int i = 0; i < 6; ++i) {
        joiners.push_back(std::make_unique<RepoClient>(QStringLiteral("joiner %1").arg(i)));
        join(*joiners.back());
    }

    bob.build();
    auto starting = bob.repo->start();
    std::vector<QCoro::Task<>> burst;
    for (int i = 1; i <= 40; ++i)
        burst.push_back(bob.repo->sendText(room, QStringLiteral("burst %1").arg(i)));
    // The user's retry lands as the directory answers for the devices of the catch-up's commits.
    std::vector<QCoro::Task<>> retries;
    std::function<void(const QString&)> retry = [&](const QString&) {
        retries.push_back(bob.repo->flushPending());
        server->onNextDeviceKeys(retry);
    };
    server->onNextDeviceKeys(retry);
    // More members join while the catch-up and the burst run.
    for (int i = 0; i < 3; ++i) {
        spin(30ms);
        joiners.push_back(std::make_unique<RepoClient>(QStringLiteral("late joiner %1").arg(i)));
        join(*joiners.back());
    }
    runTask(std::move(starting));
    for (QCoro::Task<>& t : burst)
        runTask(std::move(t));

    // Every new device resolved and nothing more running: within a few seconds nothing waits.
    ASSERT_TRUE(eventually(
        [&] {
            return unverifiedOf(bob, room).isEmpty() && !bob.repo->_resolvingLeaves.contains(room) &&
                   bob.repo->connected();
        },
        60s));
    server->onNextDeviceKeys({});
    for (QCoro::Task<>& t : retries)
        runTask(std::move(t));
    EXPECT_TRUE(eventually([&] { return bob.outbox().isEmpty(); }, 5s))
        << bob.outbox().size() << " of the 40 messages stayed in the outbox";
    QStringList written;
    for (int i = 1; i <= 40; ++i)
        written.append(QStringLiteral("burst %1").arg(i));
    EXPECT_TRUE(eventually([&] { return textsFrom(alice, room, bob.userId()).size() == 40; }));
    EXPECT_EQ(textsFrom(alice, room, bob.userId()), written);
}

INSTANTIATE_TEST_SUITE_P(Modes, ReleaseAfterJoins, ::testing::Values("plain", "mls10"));

} // namespace
} // namespace zeltavo::test
