// The rekey sheet's controller over the real rotation service, against an HTTP fixture that gives
// every answer the server may (some of which the test server never does), with driven timers:
// the steps each answer leads to, the completion polls' schedule, and a late answer after the end.
#include "container_on_fixture.h"
#include "core/mls/rekey_service.h"
#include "core/settings/rekey_state_notifier.h"
#include "features/rekey/rekey_controller.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace zeltavo::test {
namespace {

using Step = RekeyController::Step;
using namespace std::chrono_literals;

// Timers the test fires by hand.
struct DrivenTimers {
    // One timer the controller asked for. The record is shared with the holder's destroyed
    // handler, so it can outlive the timer and still tell that it stopped.
    struct Repeating {
        std::chrono::milliseconds interval{0};
        std::function<void()> tick;
        bool alive = true;
    };
    // Stopped timers stay in the list, with the newest last.
    std::vector<std::shared_ptr<Repeating>> repeating;
    // Delayed work is only recorded with its delay. It runs when a test calls it.
    std::vector<std::pair<std::chrono::milliseconds, std::function<void()>>> once;

    // The hooks capture this object, so it must outlive the controller that receives them.
    RekeyController::Hooks hooks(std::function<std::shared_ptr<RekeyService>()> service) {
        RekeyController::Hooks h;
        h.service = std::move(service);
        h.every = [this](std::chrono::milliseconds interval,
                         std::function<void()> tick) -> std::unique_ptr<QObject> {
            auto timer = std::make_shared<Repeating>(Repeating{interval, std::move(tick)});
            repeating.push_back(timer);
            // Gone with the object the controller holds.
            auto holder = std::make_unique<QObject>();
            // Deleting the holder is how the controller stops its timer. The lambda owns a share
            // of the record, so writing to it is valid whenever the holder dies.
            QObject::connect(holder.get(), &QObject::destroyed, [timer] { timer->alive = false; });
            return holder;
        };
        h.after = [this](std::chrono::milliseconds delay, std::function<void()> work) {
            once.emplace_back(delay, std::move(work));
        };
        return h;
    }
    // Fires the newest repeating timer once, when it still runs.
    bool tick() {
        // False means that no timer was ever started or that the newest one was stopped, which
        // lets tests check that polling ended.
        if (repeating.empty() || !repeating.back()->alive)
            return false;
        repeating.back()->tick();
        return true;
    }
};

class RekeyControllerTest : public ContainerOnFixture {
protected:
    // Builds a fresh service and sheet, and may be called again within one test. The answers are
    // read from the members when a request arrives, so a test can change them after opening.
    RekeyController& open() {
        http.setHandler([this](const RecordedRequest& r) {
            if (r.path == "/v1/devices/rotate")
                return startAnswer;
            if (r.path.endsWith("/otp"))
                return otpAnswer;
            if (r.path.endsWith("/claim")) {
                // Queued answers are used up in order first, then claimAnswer serves every further
                // poll.
                if (!claimAnswers.empty()) {
                    CannedResponse next = claimAnswers.front();
                    claimAnswers.pop_front();
                    return next;
                }
                return claimAnswer;
            }
            return CannedResponse::json(404, "{}");
        });
        // The callback stands where the app would take over a new access token. Here it only
        // collects them, so tests can count how many completions the service saw.
        service =
            std::make_shared<RekeyService>(ApiClient(), nullptr, [this](QString token) -> QCoro::Task<> {
                tokens << token;
                co_return;
            });
        // The hook reads the member at each call, so a test that resets `service` takes it away
        // from a sheet already open.
        sheet = std::make_unique<RekeyController>(timers.hooks([this] { return service; }));
        closes = std::make_unique<QSignalSpy>(sheet.get(), &RekeyController::closeRequested);
        sheet->setRoot(root.get());
        sheet->setNewPublicKey(QStringLiteral("bmV3IGtleQ=="));
        return *sheet;
    }
    // The proof kind appears twice in the answer, inside the rotation and beside it. For example,
    // started("tier_a", "r2") gives rotation id r2 with auth tier_a in both places.
    static CannedResponse started(const char* auth, const char* id = "r1") {
        return CannedResponse::json(
            200,
            QStringLiteral(R"({"rotation":{"id":"%1","auth":"%2"},"auth":"%2"})").arg(id, auth).toUtf8());
    }
    // Runs one start to its end. busy must already be true when begin() returns, otherwise the
    // wait below could pass before anything was sent.
    void begin(RekeyController& s) {
        s.begin();
        ASSERT_TRUE(s.busy());
        ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
    }
    // Counts requests as they reach the server, so a poll whose answer is still held back by
    // delayMs is included.
    int claims() const {
        int n = 0;
        for (const RecordedRequest& r : http.requests())
            n += r.path.endsWith("/claim");
        return n;
    }
    // Lets every answer in flight arrive.
    void settle() { QTest::qWait(50); }

    CannedResponse startAnswer = started("email_otp");
    CannedResponse otpAnswer = CannedResponse::json(200, R"({"access_token":"t2"})");
    CannedResponse claimAnswer = CannedResponse::json(200, R"({"status":"pending"})");
    std::deque<CannedResponse> claimAnswers;
    std::shared_ptr<RekeyService> service;
    // Declared before the sheet and therefore destroyed after it, since the sheet's hooks point
    // here.
    DrivenTimers timers;
    QStringList tokens;
    std::unique_ptr<RekeyController> sheet;
    std::unique_ptr<QSignalSpy> closes;
};

TEST_F(RekeyControllerTest, OpeningSendsNothing) {
    RekeyController& s = open();
    // Absence can only be shown by waiting: a request sent on opening would have arrived by then.
    settle();
    EXPECT_TRUE(http.requests().isEmpty());
    EXPECT_EQ(s.step(), Step::Intro);
    EXPECT_FALSE(s.busy());
}

TEST_F(RekeyControllerTest, EachStartAnswerLeadsToItsStep) {
    struct Case {
        const char* what;
        Step from;
        CannedResponse answer;
        Step to;
        bool polls;
        QString errorKey;
        // Set whenever the answer held a readable rotation, even one whose proof kind is unknown.
        // Refusals and failures leave it empty.
        std::optional<QString> rotationId;
    };
    // Refusals and failures keep the step they started from, except no_anchor, which moves Intro
    // to NoAnchor. The malformed row has a string where the rotation object belongs and counts as
    // a failure despite its status 200.
    const Case cases[] = {
        {"a mailed code", Step::Intro, started("email_otp"), Step::Otp, false, "", "r1"},
        {"another device", Step::Intro, started("tier_a"), Step::Waiting, true, "", "r1"},
        {"waiting for the e-mail route", Step::Intro, started("email_wait"), Step::Waiting, true, "", "r1"},
        {"no way to prove it", Step::Intro, CannedResponse::json(409, R"({"error":"no_anchor"})"),
         Step::NoAnchor, false, "", std::nullopt},
        {"the same key", Step::Intro, CannedResponse::json(409, R"({"error":"key_unchanged"})"), Step::Intro,
         false, "rekeyKeyUnchanged", std::nullopt},
        {"another refusal", Step::Intro, CannedResponse::json(422, R"({"error":"too_many_rotations"})"),
         Step::Intro, false, "rekeyCannotProceed", std::nullopt},
        {"a proof it does not know", Step::Intro, started("carrier_pigeon"), Step::Intro, false, "", "r1"},
        {"a server failure", Step::Intro, CannedResponse::json(500, "{}"), Step::Intro, false,
         "rekeyErrorRetry", std::nullopt},
        {"no answer", Step::Intro, CannedResponse::dropped(), Step::Intro, false, "rekeyErrorRetry",
         std::nullopt},
        {"a malformed answer", Step::Intro, CannedResponse::json(200, R"({"rotation":"r1","auth":"tier_a"})"),
         Step::Intro, false, "rekeyErrorRetry", std::nullopt},
        // Trying again after registering an address follows the same rules.
        {"retried: a mailed code", Step::NoAnchor, started("email_otp"), Step::Otp, false, "", "r1"},
        {"retried: another device", Step::NoAnchor, started("tier_a"), Step::Waiting, true, "", "r1"},
        {"retried: still none", Step::NoAnchor, CannedResponse::json(409, R"({"error":"no_anchor"})"),
         Step::NoAnchor, false, "", std::nullopt},
        {"retried: a failure", Step::NoAnchor, CannedResponse::dropped(), Step::NoAnchor, false,
         "rekeyErrorRetry", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RekeyController& s = open();
        // Puts the sheet on the starting step directly, without a request.
        s.present(c.from);
        startAnswer = c.answer;
        begin(s);
        EXPECT_EQ(s.step(), c.to);
        EXPECT_EQ(s.polling(), c.polls);
        EXPECT_EQ(s.errorKey(), c.errorKey);
        EXPECT_EQ(s.rotationId(), c.rotationId);
        const QList<RecordedRequest> starts = requestsTo("POST", "/v1/devices/rotate");
        ASSERT_EQ(starts.size(), 1);
        EXPECT_EQ(QJsonDocument::fromJson(starts.first().body).object().value("new_public_key").toString(),
                  QStringLiteral("bmV3IGtleQ=="));
        if (c.polls) {
            // At 3000 ms a tick, the first 20 ticks make up the first minute of the poll schedule.
            EXPECT_EQ(timers.repeating.back()->interval, 3000ms);
        }
        // Each row needs a new controller and an empty request log, or the count of one start
        // above would fail from the second row on.
        sheet.reset();
        http.clear();
    }
}

TEST_F(RekeyControllerTest, EveryStartIsANewRotationAndClearsTheMessage) {
    RekeyController& s = open();
    startAnswer = CannedResponse::json(409, R"({"error":"key_unchanged"})");
    begin(s);
    EXPECT_EQ(s.errorKey(), QStringLiteral("rekeyKeyUnchanged"));
    startAnswer = CannedResponse::json(409, R"({"error":"no_anchor"})");
    // Holds the answer back so that the message can be checked while the request is in flight. The
    // begin() helper would wait past that moment, so the sheet is called directly.
    startAnswer.delayMs = 100;
    s.begin();
    EXPECT_EQ(s.errorKey(), QString());
    ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
    startAnswer = started("tier_a", "r2");
    begin(s);
    EXPECT_EQ(requestsTo("POST", "/v1/devices/rotate").size(), 3);
    // The newest rotation replaces whatever came before, so later polls ask about r2.
    EXPECT_EQ(s.rotationId(), QStringLiteral("r2"));
}

TEST_F(RekeyControllerTest, PollsAskEveryTickOfTheFirstMinuteThenEveryFifth) {
    RekeyController& s = open();
    startAnswer = started("tier_a");
    begin(s);
    // Failing polls are ignored: polling goes on.
    claimAnswers = {CannedResponse::json(500, "{}"), CannedResponse::dropped()};
    // Ticks 1 to 20, then 25, 30, ...: a stray request on any other tick shows in the count at
    // the next asking tick, or at the end.
    const auto asks = [](int tick) { return tick <= 20 || tick % 5 == 0; };
    // Counts the polls expected so far. Waiting for each one before the next tick keeps the queued
    // answers in order: tick 1 gets the 500, tick 2 the dropped connection, and later ones
    // "pending".
    int wanted = 0;
    for (int tick = 1; tick <= 45; ++tick) {
        ASSERT_TRUE(timers.tick());
        if (!asks(tick))
            continue;
        ++wanted;
        ASSERT_TRUE(waitUntil([&] { return claims() >= wanted; })) << "tick " << tick;
        EXPECT_EQ(claims(), wanted) << "tick " << tick;
    }
    settle();
    // Ticks 1 to 20 give 20 polls, and 25, 30, 35, 40 and 45 give five more.
    EXPECT_EQ(claims(), 25);
    EXPECT_EQ(s.step(), Step::Waiting);
    for (const RecordedRequest& r : http.requests()) {
        if (r.path.endsWith("/claim")) {
            EXPECT_EQ(r.path, QByteArray("/v1/devices/rotate/r1/claim"));
        }
    }
}

TEST(RekeyPollSchedule, TicksThatAsk) {
    struct Case {
        int tick;
        bool asks;
    };
    // Covers both sides of each edge. Tick 0 must not ask although it is below 20 and divisible by
    // 5, so the schedule needs a lower bound of its own.
    const Case cases[] = {{0, false},  {1, true},  {19, true},  {20, true},  {21, false},
                          {24, false}, {25, true}, {26, false}, {100, true}, {101, false}};
    for (const Case& c : cases)
        EXPECT_EQ(rekeyPollsOnTick(c.tick), c.asks) << c.tick;
}

// A slow poll and a quick one both report the completion: the sheet finishes once, and closes
// itself only.
TEST_F(RekeyControllerTest, ACompletionReportedTwiceFinishesOnce) {
    RekeyController& s = open();
    // Gives the notifier a pending request, so that the check for an empty state below proves that
    // finishing cleared it.
    providers->rekeyState().setState(RekeyNeeded{QStringLiteral("bmV3IGtleQ==")});
    startAnswer = started("tier_a");
    begin(s);
    CannedResponse slow = CannedResponse::json(200, R"({"status":"completed","access_token":"t-slow"})");
    slow.delayMs = 300;
    // The first poll to arrive takes the slow answer and the second the quick one. That is why the
    // test waits for the first claim before it ticks again.
    claimAnswers = {slow, CannedResponse::json(200, R"({"status":"completed","access_token":"t-quick"})")};
    ASSERT_TRUE(timers.tick());
    ASSERT_TRUE(waitUntil([&] { return claims() == 1; }));
    ASSERT_TRUE(timers.tick()); // the next tick does not wait for the slow answer
    ASSERT_TRUE(waitUntil([&] { return s.step() == Step::Done; }));
    EXPECT_FALSE(s.polling());
    EXPECT_FALSE(timers.tick()) << "the poll timer is gone";
    EXPECT_FALSE(providers->rekeyState().state().has_value());
    // The service passes on a token for each completed answer, even after the sheet has finished.
    // Two tokens prove that the second completion really came before the number of closes is
    // checked.
    ASSERT_TRUE(waitUntil([&] { return tokens.size() == 2; })) << "the slow answer arrives too";
    settle();
    ASSERT_EQ(timers.once.size(), 1u) << "one close, not two";
    EXPECT_EQ(timers.once.front().first, 900ms);
    EXPECT_EQ(closes->size(), 0) << "not before 900 ms";
    // Fires the recorded work by hand, in place of waiting 900 ms.
    timers.once.front().second();
    EXPECT_EQ(closes->size(), 1);
}

TEST_F(RekeyControllerTest, AClosedSheetIgnoresItsLateAnswers) {
    RekeyController& s = open();
    startAnswer = started("tier_a");
    begin(s);
    claimAnswer = CannedResponse::json(200, R"({"status":"completed","access_token":"t2"})");
    claimAnswer.delayMs = 100;
    ASSERT_TRUE(timers.tick());
    ASSERT_TRUE(waitUntil([&] { return claims() == 1; }));
    // Destroys the controller while its poll is unanswered. `s` refers to nothing from here on, so
    // only the timers are looked at.
    sheet.reset();
    // Longer than the 100 ms delay of the answer, so it arrives within this wait.
    QTest::qWait(200);
    EXPECT_TRUE(timers.once.empty());
}

TEST_F(RekeyControllerTest, TheOneTimeCode) {
    RekeyController& s = open();
    providers->rekeyState().setState(RekeyNeeded{QStringLiteral("bmV3IGtleQ==")});
    // The default start answer is email_otp, which leads to the code step.
    begin(s);
    ASSERT_EQ(s.step(), Step::Otp);

    // Refused: says so; the code goes exactly as typed.
    otpAnswer = CannedResponse::json(422, R"({"error":"invalid_code"})");
    // The spaces are part of the check: the body below must hold the same text, untrimmed.
    s.submitOtp(QStringLiteral(" 12 34 56"));
    ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
    EXPECT_EQ(s.errorKey(), QStringLiteral("rekeyOtpWrong"));
    EXPECT_EQ(s.step(), Step::Otp);
    const QList<RecordedRequest> sent = requestsTo("POST", "/v1/devices/rotate/r1/otp");
    ASSERT_EQ(sent.size(), 1);
    EXPECT_EQ(QJsonDocument::fromJson(sent.first().body).object().value("code").toString(), " 12 34 56");

    // A failure: the short message, cleared while the next try runs.
    otpAnswer = CannedResponse::json(500, "{}");
    s.submitOtp(QStringLiteral("123456"));
    // Cleared by submitOtp() itself, before the event loop can deliver the answer.
    EXPECT_EQ(s.errorKey(), QString());
    ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
    EXPECT_EQ(s.errorKey(), QStringLiteral("rekeyErrorShort"));

    // Taken: done, the request cleared, closed 900 ms later.
    otpAnswer = CannedResponse::json(200, R"({"access_token":"t2"})");
    s.submitOtp(QStringLiteral("123456"));
    ASSERT_TRUE(waitUntil([&] { return s.step() == Step::Done; }));
    // One token after three tries: the two failed ones handed none over.
    EXPECT_EQ(tokens, QStringList{"t2"});
    EXPECT_FALSE(providers->rekeyState().state().has_value());
    ASSERT_EQ(timers.once.size(), 1u);
    timers.once.front().second();
    EXPECT_EQ(closes->size(), 1);
}

TEST_F(RekeyControllerTest, WithoutAServiceNothingHappens) {
    RekeyController& s = open();
    // The sheet is already open, and its hook returns null from now on. Both begin() and
    // submitOtp() must then return without setting busy, because no answer would ever clear it.
    service.reset();
    s.begin();
    s.present(Step::Otp);
    s.submitOtp(QStringLiteral("123456"));
    EXPECT_FALSE(s.busy());
    settle();
    EXPECT_TRUE(http.requests().isEmpty());
}

} // namespace
} // namespace zeltavo::test
