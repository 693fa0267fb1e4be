// The joiner's side: joining by invite, filing device joins, polling join requests until they
// end, acknowledging and entering, and the device-join refile with its back-off, against the
// real server. The joiner's repository runs without realtime, so only the steps a test calls run.
#include "repo_harness.h"

#include "core/api/api_errors.h"
#include "core/mls/mls_quiz.h"

#include <QUuid>

#include <functional>
#include <vector>

namespace zeltavo::test {
namespace {

using namespace std::chrono_literals;
using std::chrono::milliseconds;

// Serves as a message id and, more often here, as the id of a request or room that the server has
// never heard of.
QString newUuid() {
    return QUuid::createUuid().toString(QUuid::WithoutBraces);
}

QList<PendingJoin> pendingJoins(RepoClient& c) {
    return runTask(c.db->allPendingJoins());
}

std::optional<PendingJoin> pendingJoin(RepoClient& c, const QString& requestId) {
    return runTask(c.db->pendingJoinRow(requestId));
}

// Writes the row straight into the client's database. No request is filed and no poller starts, so
// a test can set up any state, even with ids the server doesn't know.
void addRow(RepoClient& c, const QString& requestId, const QString& roomId, const QString& kind,
            const QString& status = QStringLiteral("waiting")) {
    PendingJoinsCompanion row;
    row.requestId = requestId;
    row.roomId = roomId;
    row.kind = kind;
    row.createdAt = QDateTime::currentSecsSinceEpoch();
    row.status = status;
    runTask(c.db->addPendingJoin(row));
}

// Answers -1 both when the room has no timer and when its timer is not running. The value is the
// interval the timer was started with and not the time left, so it stays exact however long the
// test takes to look.
int timerInterval(ChatRepository& repo, const QString& roomId) {
    auto* timer = qobject_cast<QTimer*>(repo._refileTimers.value(roomId).get());
    return timer && timer->isActive() ? timer->interval() : -1;
}

// SetUp builds a repository for bob alone. Where a request has to be claimed, rejected or
// completed, the test does it through alice's API and MLS service, so nothing answers behind its
// back.
class Joining : public RepoFixture {
protected:
    void SetUp() override {
        RepoFixture::SetUp();
        alice = &client("alice");
        bob = &client("bob");
        bob->build();
    }

    QString inviteTo(const QString& roomId, bool hasQuiz = false) {
        return runTask(alice->api.createInvite(roomId, hasQuiz, 10)).value("code").toString();
    }

    // An "mls10" room of alice that bob is a member of on the server, without a group on bob's
    // device: what a newly linked device finds.
    QString roomBobLacksAGroupFor() {
        const QString roomId = createMlsRoom(*server, *alice, {});
        server->addMember(roomId, bob->userId());
        // The protocol in the row matters: a room stored as "plain" isn't filed, as
        // FailedFilingsBackOff shows.
        storeRoomRow(*bob, roomId, "mls10");
        return roomId;
    }

    RepoClient* alice = nullptr;
    RepoClient* bob = nullptr;
};

TEST_F(Joining, InviteToAnOpenRoomEntersAtOnce) {
    const QString roomId = runTask(alice->api.createRoom(QStringLiteral("Open"))).value("id").toString();
    const QString code = inviteTo(roomId);

    const std::optional<JoinOutcome> outcome =
        runTask(bob->repo->joinRoom(code, std::nullopt, std::nullopt, code));
    ASSERT_TRUE(outcome);
    EXPECT_FALSE(outcome->pending);
    ASSERT_TRUE(outcome->room);
    EXPECT_EQ(outcome->room->id, roomId);
    EXPECT_EQ(outcome->room->name, "Open");
    EXPECT_TRUE(bob->room(roomId));
    // A join that enters at once has nothing to wait for and must leave no pending row.
    EXPECT_TRUE(pendingJoins(*bob).isEmpty());

    // The lookup must find the room in spite of upper case and a trailing blank, as in a code
    // typed or pasted by hand.
    const std::optional<Room> again = runTask(bob->repo->joinedRoomForInvite(code.toUpper() + " "));
    ASSERT_TRUE(again);
    EXPECT_EQ(again->id, roomId);
}

TEST_F(Joining, UnknownInviteAnswersNone) {
    // An unknown code is an empty outcome and not an exception, so callers have to check the
    // optional before using it.
    EXPECT_FALSE(
        runTask(bob->repo->joinRoom(QStringLiteral("zzzzzzzz"), std::nullopt, std::nullopt, std::nullopt)));
    EXPECT_FALSE(runTask(bob->repo->joinedRoomForInvite(QStringLiteral("zzzzzzzz"))));
}

TEST_F(Joining, InviteNotFollowedYetLeadsNowhere) {
    const QString roomId = runTask(alice->api.createRoom(QStringLiteral("Open"))).value("id").toString();
    // A stored row of the room is not a join: only the server's answer counts.
    storeRoomRow(*bob, roomId);
    EXPECT_FALSE(runTask(bob->repo->joinedRoomForInvite(inviteTo(roomId))));
}

TEST_F(Joining, JoinRequestLeavesAWaitingRowInPlaceOfTheRoomsClosedOnes) {
    const QString roomId = createMlsRoom(*server, *alice, {});
    const QString elsewhere = newUuid();
    // Two closed rows that differ in their room: the new request may replace the first but has to
    // leave the second alone.
    addRow(*bob, QStringLiteral("earlier"), roomId, QStringLiteral("invite"), QStringLiteral("closed"));
    addRow(*bob, QStringLiteral("other-room"), elsewhere, QStringLiteral("invite"), QStringLiteral("closed"));
    const QString code = inviteTo(roomId);

    // The last argument is padded on purpose. The row's inviteCode is checked below against the
    // bare code, so the repository has to trim it before storing.
    const std::optional<JoinOutcome> outcome =
        runTask(bob->repo->joinRoom(code, std::nullopt, std::nullopt, QStringLiteral("  ") + code + "  "));
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(outcome->pending);
    EXPECT_FALSE(outcome->room);

    EXPECT_FALSE(pendingJoin(*bob, QStringLiteral("earlier")));
    EXPECT_TRUE(pendingJoin(*bob, QStringLiteral("other-room")));
    QList<PendingJoin> mine;
    // The row of the other room is still in the table, so the rows are filtered before they are
    // counted.
    for (const PendingJoin& join : pendingJoins(*bob))
        if (join.roomId == roomId)
            mine.append(join);
    ASSERT_EQ(mine.size(), 1);
    EXPECT_EQ(mine.first().kind, "invite");
    EXPECT_EQ(mine.first().status, "waiting");
    EXPECT_EQ(mine.first().roomName, "Secret");
    EXPECT_EQ(mine.first().inviteCode, code);
    EXPECT_EQ(server->joinRequestStatus(mine.first().requestId), QStringLiteral("pending"));
    EXPECT_TRUE(bob->repo->_pollingJoins.contains(mine.first().requestId)) << "its poller runs";

    // Dismissing removes the row of a closed join, which a new request would do only for its own
    // room.
    runTask(bob->repo->dismissClosedJoin(QStringLiteral("other-room")));
    EXPECT_FALSE(pendingJoin(*bob, QStringLiteral("other-room")));
}

// The answer is sealed only with both the answer and the quiz key; the quiz invite's request then
// carries an answer that the inviting device opens to the normalised text.
TEST_F(Joining, QuizAnswerIsSealedOnlyWithAnswerAndKey) {
    const QString roomId = createMlsRoom(*server, *alice, {});
    const QuizKeyPair quiz = runTask(quizKeypair());
    struct Case {
        const char* name;
        std::optional<QString> answer;
        bool key;
        bool sealed;
    };
    // The first answer has outer blanks, a run of three spaces and mixed case. It has to be opened
    // as "blue sky": trimmed, inner blanks reduced to one, lower case.
    const std::vector<Case> cases = {
        {"answer and key", QStringLiteral("  Blue   SKY "), true, true},
        {"answer without key", QStringLiteral("blue sky"), false, false},
        {"key without answer", std::nullopt, true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepoClient& joiner = client("joiner");
        joiner.build();
        // The server learns only that the invite has a quiz. The key pair stays in this test,
        // which hands the public half to the joiner and opens the answer with the secret half.
        const QString code = server->createInvite(roomId, alice->deviceId(), 5, true);
        const std::optional<QByteArray> key =
            c.key ? std::optional<QByteArray>(quiz.publicKey) : std::nullopt;
        // With one half absent the repository sends the request without a sealed answer instead of
        // failing locally, and the server's QuizRequired reaches the caller.
        if (!c.sealed) {
            bool required = false;
            try {
                runTask(joiner.repo->joinRoom(code, c.answer, key, code));
            } catch (const QuizRequired&) {
                required = true;
            }
            EXPECT_TRUE(required) << "the server saw no sealed answer";
            EXPECT_TRUE(pendingJoins(joiner).isEmpty()) << "nothing stored before the server answers";
            continue;
        }
        const std::optional<JoinOutcome> outcome = runTask(joiner.repo->joinRoom(code, c.answer, key, code));
        ASSERT_TRUE(outcome && outcome->pending);
        const QString requestId = pendingJoins(joiner).first().requestId;
        const std::optional<QJsonObject> claimed = runTask(alice->api.claimJoinRequest(requestId));
        ASSERT_TRUE(claimed);
        // Opening takes the key package from the claimed request, since the answer was sealed
        // together with that package.
        const QByteArray opened = runTask(quizOpen(
            quiz.secretKey, QByteArray::fromBase64(claimed->value("key_package").toString().toLatin1()),
            QByteArray::fromBase64(claimed->value("quiz_answer_sealed").toString().toLatin1())));
        EXPECT_EQ(QString::fromUtf8(opened), "blue sky");
    }
}

TEST_F(Joining, PollAndRefileSchedules) {
    // The first poll goes out at once, polls 1 to 19 wait 3 seconds each, 57 seconds together, and
    // from poll 20 on the wait is 15 seconds. The pairs 19 and 20 pin the border, and 1000 shows
    // that the wait doesn't grow further.
    const std::vector<std::pair<int, milliseconds>> polls = {{0, 0ms},  {1, 3s},   {2, 3s},    {19, 3s},
                                                             {20, 15s}, {21, 15s}, {1000, 15s}};
    for (const auto& [poll, wait] : polls)
        EXPECT_EQ(ChatRepository::_joinPollWait(poll), wait) << "poll " << poll;

    const QString roomId = newUuid();
    // The delay starts at one minute and doubles with each failure: 60, 120, 240, 480, 960. There
    // it stops, which the two repeated values check.
    for (const int seconds : {60, 120, 240, 480, 960, 960, 960}) {
        bob->repo->_scheduleRefileBackoff(roomId);
        EXPECT_EQ(timerInterval(*bob->repo, roomId), seconds * 1000);
    }
    EXPECT_EQ(bob->repo->_refileTimers.size(), 1) << "one timer per room";
    bob->repo->_scheduleRefile(roomId, 10ms);
    // The 10 ms asked for are raised to a floor of 50 ms. The short wait also replaces the 960
    // seconds still running from the back-off.
    EXPECT_EQ(timerInterval(*bob->repo, roomId), 50);
    runTask(bob->repo->dispose());
    EXPECT_TRUE(bob->repo->_refileTimers.isEmpty()) << "cancelled at dispose";
}

// The poller asks the schedule for every poll, counting from 0, and has no limit of its own: it
// ends only when the request does.
TEST_F(Joining, PollerGoesOnUntilTheRequestEnds) {
    const QString roomId = createMlsRoom(*server, *alice, {});
    // Bob's request goes through the API, so no poller is running yet; the one under test is
    // started by hand below.
    const std::optional<QString> keyPackage = runTask(bob->mls->createKeyPackageB64());
    const QString requestId =
        runTask(bob->api.joinRoom(inviteTo(roomId), *keyPackage))->joinRequest->value("id").toString();
    addRow(*bob, requestId, roomId, QStringLiteral("invite"));
    QList<int> asked;
    // Stands in for the schedule: it records each poll number and cuts the wait to 1 ms. The
    // request expires during the wait before poll 30, so that poll is the first to see it ended.
    // The numbers asked for are then 0 to 30, well past the change of pace at 20.
    bob->repo->_joinPollWaitForTesting = [&](int poll) {
        asked.append(poll);
        if (poll == 30)
            server->expireJoinRequest(requestId);
        return 1ms;
    };
    runTask(bob->repo->_pollPendingJoin(requestId));
    QList<int> expected;
    for (int poll = 0; poll <= 30; ++poll)
        expected.append(poll);
    EXPECT_EQ(asked, expected);
    EXPECT_EQ(pendingJoin(*bob, requestId)->status, "closed");
}

// Disposal ends a poller in its wait and drops the refile timers; nothing of either runs later.
TEST_F(Joining, DisposeEndsPollersAndRefileTimers) {
    const QString roomId = createMlsRoom(*server, *alice, {});
    // The first poll runs at once and finds the request pending; the second would wait an hour.
    // That keeps the poller in its wait when dispose is called.
    bob->repo->_joinPollWaitForTesting = [](int poll) { return poll == 0 ? 0ms : milliseconds(1h); };
    const QString code = inviteTo(roomId);
    ASSERT_TRUE(runTask(bob->repo->joinRoom(code, std::nullopt, std::nullopt, code)));
    const QString requestId = pendingJoins(*bob).first().requestId;
    ASSERT_TRUE(bob->repo->_pollingJoins.contains(requestId));
    bob->repo->_scheduleRefile(roomId, 10ms);

    // The limit of 5 seconds is far below the hour of the wait, so dispose can only finish in time
    // by cutting the wait short.
    runTask(bob->repo->dispose(), 5s);
    EXPECT_TRUE(bob->repo->_pollingJoins.isEmpty());
    EXPECT_TRUE(bob->repo->_refileTimers.isEmpty());
    bob->repo->_scheduleRefile(roomId, 10ms);
    EXPECT_TRUE(bob->repo->_refileTimers.isEmpty()) << "no timer after dispose";

    // The request ends on the server; the disposed repository writes nothing about it.
    ASSERT_TRUE(runTask(alice->api.claimJoinRequest(requestId)));
    runTask(alice->api.rejectJoinRequest(requestId));
    // Lets the event loop run for 200 ms. A leftover refile timer, due after 50 ms, or a poller
    // that was still alive would get its turn in that time.
    QEventLoop loop;
    QTimer::singleShot(200ms, &loop, &QEventLoop::quit);
    loop.exec();
    // A live poller would have closed this row after the rejection.
    EXPECT_EQ(pendingJoin(*bob, requestId)->status, "waiting");
}

// A device join filed within 30 s of a successful filing waits for the end of those 30 s.
TEST_F(Joining, RefileAfterASuccessWaitsForTheQuietWindow) {
    const QString roomId = roomBobLacksAGroupFor();
    qint64 now = 1'000'000;
    // The repository reads the time through a reference to the local variable, so adding to it
    // moves the clock without waiting.
    bob->repo->setClockForTesting([&now] { return now; });

    runTask(bob->repo->_refileDeviceJoinIfNeeded(roomId));
    QList<PendingJoin> filed = pendingJoins(*bob);
    ASSERT_EQ(filed.size(), 1);
    EXPECT_EQ(filed.first().kind, "link");
    EXPECT_EQ(server->joinRequestStatus(filed.first().requestId), QStringLiteral("pending"));
    // Filed at 1,000,000 ms, so the quiet window lasts until 1,030,000.
    EXPECT_EQ(bob->repo->_refileQuietUntilMs.value(roomId), now + 30000);
    EXPECT_EQ(timerInterval(*bob->repo, roomId), -1);

    now += 12000;
    runTask(bob->repo->_refileDeviceJoinIfNeeded(roomId));
    // At 1,012,000 the window has 1,030,000 - 1,012,000 = 18,000 ms left, and the timer is set to
    // exactly that. It runs on real time and not on the test's clock, so it doesn't fire during
    // the test.
    EXPECT_EQ(timerInterval(*bob->repo, roomId), 18000);
    EXPECT_EQ(pendingJoins(*bob).size(), 1);

    // Past the window, a room with an open request counts as filed without a new request.
    now += 20000;
    // The clock now stands at 1,032,000, which is 2,000 ms past the window. The request filed
    // first is still open, so the rows stay identical, yet the window starts anew and lasts until
    // 1,062,000.
    runTask(bob->repo->_refileDeviceJoinIfNeeded(roomId));
    EXPECT_EQ(pendingJoins(*bob), filed);
    EXPECT_EQ(bob->repo->_refileQuietUntilMs.value(roomId), now + 30000);
}

TEST_F(Joining, FailedFilingsBackOff) {
    // The room is not bob's on the server: every filing answers no request.
    const QString roomId = createMlsRoom(*server, *alice, {});
    // The stored row makes bob's device take the room for one that lacks its group, so it tries to
    // file and the server turns it down.
    storeRoomRow(*bob, roomId, "mls10");
    runTask(bob->repo->_refileDeviceJoinIfNeeded(roomId));
    EXPECT_EQ(timerInterval(*bob->repo, roomId), 60000);
    runTask(bob->repo->_refileDeviceJoinIfNeeded(roomId));
    // The second failure doubles the wait and replaces the first timer.
    EXPECT_EQ(timerInterval(*bob->repo, roomId), 120000);
    EXPECT_TRUE(pendingJoins(*bob).isEmpty());

    // A room with a group on this device, or a plain room, is never filed.
    const QString plain = runTask(alice->api.createRoom(QStringLiteral("Open"))).value("id").toString();
    storeRoomRow(*bob, plain, "plain");
    runTask(bob->repo->_refileDeviceJoinIfNeeded(plain));
    EXPECT_EQ(timerInterval(*bob->repo, plain), -1);
}

TEST_F(Joining, DeviceJoinsOfRoomsWithOpenRequestsOrAGroupNeedNoServer) {
    // Open requests of either kind count: a room waiting on an invite needs no device join beside
    // it.
    addRow(*bob, QStringLiteral("r1"), QStringLiteral("room-1"), QStringLiteral("link"));
    addRow(*bob, QStringLiteral("r2"), QStringLiteral("room-2"), QStringLiteral("invite"));
    // A room whose group the device holds by now (an invite join entered from its Welcome after
    // the caller looked): nothing to file.
    const QString entered = createMlsRoom(*server, *alice, {bob});
    storeRoomRow(*bob, entered, "mls10");
    // With the server stopped, any attempt to file would fail. The true result therefore means
    // that all three rooms were settled from local data.
    server->stop();
    EXPECT_TRUE(runTask(
        bob->repo->_requestDeviceJoins({QStringLiteral("room-1"), QStringLiteral("room-2"), entered})));
    EXPECT_EQ(pendingJoins(*bob).size(), 2);
}

TEST_F(Joining, DeviceJoinsAreFiledPerRoom) {
    const QString first = roomBobLacksAGroupFor();
    const QString second = roomBobLacksAGroupFor();
    const QString notMine = createMlsRoom(*server, *alice, {});
    // The room that isn't bob's stands in the middle, so the refusal of one room must neither stop
    // the next nor shift ids between rooms. The result is true although that room got no request.
    EXPECT_TRUE(runTask(bob->repo->_requestDeviceJoins({first, notMine, second})));
    QSet<QString> rooms;
    for (const PendingJoin& join : pendingJoins(*bob)) {
        rooms.insert(join.roomId);
        EXPECT_EQ(join.kind, "link");
        EXPECT_EQ(join.status, "waiting");
        EXPECT_FALSE(join.inviteCode);
    }
    EXPECT_EQ(rooms, (QSet<QString>{first, second}));
    // With no room left that has a request, the result is false, which is what starts the
    // back-off.
    EXPECT_FALSE(runTask(bob->repo->_requestDeviceJoins({notMine})));
}

// How a poll ends a request, per kind: an invite join's row is closed, a device join's row is
// deleted and the room filed again.
TEST_F(Joining, PollEndsFinishedRequests) {
    enum class Ending { unknown, rejected, expired, rejectedOtherRoom };
    struct Case {
        const char* name;
        Ending ending;
        bool deviceJoin;
    };
    const std::vector<Case> cases = {
        {"invite join the server does not know", Ending::unknown, false},
        {"invite join rejected", Ending::rejected, false},
        {"invite join expired", Ending::expired, false},
        {"device join the server does not know", Ending::unknown, true},
        {"device join rejected", Ending::rejected, true},
        {"device join expired", Ending::expired, true},
        {"a failed request whose row names another room", Ending::rejectedOtherRoom, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepoClient& joiner = client("joiner");
        joiner.build();
        const QString roomId = createMlsRoom(*server, *alice, {});
        // Membership is what allows the device join to be filed, and later to be filed again.
        server->addMember(roomId, joiner.userId());
        storeRoomRow(joiner, roomId, "mls10");
        const QString kind = c.deviceJoin ? QStringLiteral("link") : QStringLiteral("invite");

        QString requestId;
        QString requestRoom = roomId;
        if (c.ending == Ending::unknown) {
            // A random id that was never filed stands for a request the server doesn't know.
            requestId = newUuid();
        } else {
            const std::optional<QString> keyPackage = runTask(joiner.mls->createKeyPackageB64());
            if (c.deviceJoin) {
                // Filed through the API, so neither a row nor a poller exists until the test adds
                // the row itself.
                requestId = runTask(joiner.api.bootstrapJoinRequests(*keyPackage, {roomId}))
                                .first()
                                .value("id")
                                .toString();
            } else {
                // An invite join asks for a room the user is not in yet.
                requestRoom = createMlsRoom(*server, *alice, {});
                const QString code = inviteTo(requestRoom);
                requestId =
                    runTask(joiner.api.joinRoom(code, *keyPackage))->joinRequest->value("id").toString();
            }
            if (c.ending == Ending::expired) {
                server->expireJoinRequest(requestId);
            } else {
                // A rejection has to follow a claim, while the expiry above is set on the server
                // directly.
                ASSERT_TRUE(runTask(alice->api.claimJoinRequest(requestId)));
                runTask(alice->api.rejectJoinRequest(requestId));
            }
        }
        const QString rowRoom = c.ending == Ending::rejectedOtherRoom ? newUuid() : requestRoom;
        // Added once the request has already ended, so the very first poll, which doesn't wait,
        // meets the final state.
        addRow(joiner, requestId, rowRoom, kind);

        runTask(joiner.repo->_pollPendingJoin(requestId));
        const std::optional<PendingJoin> row = pendingJoin(joiner, requestId);
        // The server's answer names one room and the row another. Such an answer must not decide
        // the row's fate, so it stays as it was.
        if (c.ending == Ending::rejectedOtherRoom) {
            ASSERT_TRUE(row);
            EXPECT_EQ(row->status, "waiting");
        } else if (!c.deviceJoin) {
            ASSERT_TRUE(row);
            EXPECT_EQ(row->status, "closed");
        } else {
            EXPECT_FALSE(row);
            // Filed again: a new request of the room.
            EXPECT_TRUE(pollUntil([&] {
                const QList<PendingJoin> joins = pendingJoins(joiner);
                return joins.size() == 1 && joins.first().requestId != requestId &&
                       joins.first().roomId == roomId;
            }));
        }
        EXPECT_FALSE(joiner.repo->_pollingJoins.contains(requestId)) << "its poller ended";
    }
}

TEST_F(Joining, SecondPollerOfARequestDoesNothing) {
    const QString requestId = newUuid();
    addRow(*bob, requestId, newUuid(), QStringLiteral("invite"));
    // Marks the request as already polled, as a running poller would.
    bob->repo->_pollingJoins.insert(requestId);
    runTask(bob->repo->_pollPendingJoin(requestId));
    // A real poll of this unknown request would have closed the row, so "waiting" shows that none
    // was made.
    EXPECT_EQ(pendingJoin(*bob, requestId)->status, "waiting") << "the server does not know it";
    // The second poller must leave the mark alone when it returns, because the mark belongs to the
    // first one.
    EXPECT_TRUE(bob->repo->_pollingJoins.contains(requestId));
}

// A Welcome into another group than the request's room: the join fails, the request is abandoned
// (the server takes it as orphaned) and the invite join's row is closed.
TEST_F(Joining, WelcomeOfAnotherGroupIsAbandoned) {
    const QString roomId = createMlsRoom(*server, *alice, {});
    const QString decoy = createMlsRoom(*server, *alice, {});
    const std::optional<QString> keyPackage = runTask(bob->mls->createKeyPackageB64());
    const QString requestId =
        runTask(bob->api.joinRoom(inviteTo(roomId), *keyPackage))->joinRequest->value("id").toString();
    addRow(*bob, requestId, roomId, QStringLiteral("invite"));

    ASSERT_TRUE(runTask(alice->api.claimJoinRequest(requestId)));
    // Bob's key package is added to the decoy's group, so the Welcome sent with the request for
    // roomId leads into the wrong group.
    const std::optional<MlsAddResult> added = runTask(alice->mls->addMember(decoy, *keyPackage));
    ASSERT_TRUE(added);
    const OrderedJsonObject commit{{QStringLiteral("client_msg_id"), newUuid()},
                                   {QStringLiteral("content"), added->commitEnvelope}};
    // An empty answer means that the server accepted the completion. The mismatch is left for
    // bob's device to find.
    ASSERT_EQ(runTask(alice->api.completeJoinRequest(requestId, commit, 0, added->welcomeB64)), std::nullopt);

    runTask(bob->repo->_pollPendingJoin(requestId));
    EXPECT_EQ(server->joinRequestStatus(requestId), QStringLiteral("orphaned"));
    EXPECT_EQ(pendingJoin(*bob, requestId)->status, "closed");
    // Neither group may remain on the device: the requested one was never received and the decoy's
    // has to be thrown away.
    EXPECT_FALSE(runTask(bob->mls->isEncrypted(roomId)));
    EXPECT_FALSE(runTask(bob->mls->isEncrypted(decoy)));
}

TEST_F(Joining, AcknowledgementOfAnEndedJoin) {
    struct Case {
        const char* name;
        bool serverKnows; // false: 404; true: the request failed (409)
        bool deviceJoin;
    };
    const std::vector<Case> cases = {
        {"device join unknown to the server", false, true},
        {"invite join closed meanwhile", true, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        RepoClient& joiner = client("joiner");
        joiner.build();
        // The joiner already holds the room's group, as a device does between taking the Welcome
        // and acknowledging it.
        const QString roomId = createMlsRoom(*server, *alice, {&joiner});
        storeRoomRow(joiner, roomId, "mls10");
        QString requestId = newUuid();
        if (c.serverKnows) {
            // For the conflict the test needs a request the server knows and has ended, so it
            // rejects one made for another room. The local row added below still names the room
            // whose group the joiner holds.
            const QString otherRoom = createMlsRoom(*server, *alice, {});
            const std::optional<QString> keyPackage = runTask(joiner.mls->createKeyPackageB64());
            requestId = runTask(joiner.api.joinRoom(inviteTo(otherRoom), *keyPackage))
                            ->joinRequest->value("id")
                            .toString();
            ASSERT_TRUE(runTask(alice->api.claimJoinRequest(requestId)));
            runTask(alice->api.rejectJoinRequest(requestId));
        }
        addRow(joiner, requestId, roomId, c.deviceJoin ? QStringLiteral("link") : QStringLiteral("invite"));

        runTask(joiner.repo->_ackAndEnter(requestId, roomId));
        const std::optional<PendingJoin> row = pendingJoin(joiner, requestId);
        // The device join's row is deleted and the invite join's is closed so that the user can
        // see it ended. An absent row is compared as an empty status, so it fails the check
        // instead of crashing.
        if (c.deviceJoin)
            EXPECT_FALSE(row);
        else
            EXPECT_EQ(row ? row->status : QString(), "closed");
        EXPECT_FALSE(runTask(joiner.mls->isEncrypted(roomId))) << "the group is discarded";
        // Unlike a device join that a poll finds ended, one that ends at its acknowledgement isn't
        // filed again. Both the timers and the set of running refiles are checked, as a refile
        // could be waiting or under way.
        EXPECT_TRUE(joiner.repo->_refileTimers.isEmpty() && joiner.repo->_refiling.isEmpty()) << "no refile";
        // At most the original row may be left; a second one would be a newly filed request.
        EXPECT_TRUE(pendingJoins(joiner).size() <= 1);
    }
}

} // namespace
} // namespace zeltavo::test
