// The details page's parts that hold state over time: the verified-ids requests and the issue
// sheet's step buttons, on a hand-driven fetch and a fake repeat timer.
#include "features/room_details/invite_issue_controller.h"
#include "features/room_details/verified_ids_loader.h"

#include "core/phoenix/phoenix_completion.h"
#include "run_task.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

using Answer = PhoenixCompletion<QSet<QString>>;

// Handling one event can queue another, so a single pass might stop halfway through a chain. Five
// passes let a completed answer travel through the waiting coroutine and into whatever it starts
// next, without a timed wait.
void settle() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// A burst of asks while one request runs: one request in flight, one follow-up, and the newer
// answer is the one that stays.
TEST(VerifiedIdsLoader, OneRequestInFlightAndNoOlderAnswerWins) {
    // Keeps the answer of each fetch in the order the fetches began. The test can therefore finish
    // them one by one, and the list's size is also the number of requests started.
    QList<std::shared_ptr<Answer>> pending;
    QList<QSet<QString>> applied;
    int inFlight = 0;
    int maxInFlight = 0;
    VerifiedIdsLoader loader(
        [&]() -> QCoro::Task<QSet<QString>> {
            auto answer = std::make_shared<Answer>();
            pending.append(answer);
            // The count goes up before the coroutine suspends and down after it resumes, so it
            // covers the whole wait. Two overlapping fetches would push the maximum to 2, and it
            // would stay there after both had ended.
            maxInFlight = std::max(maxInFlight, ++inFlight);
            auto waiting = Answer::wait(answer);
            QSet<QString> ids = co_await std::move(waiting);
            --inFlight;
            co_return ids;
        },
        [&](const QSet<QString>& ids) { applied.append(ids); });

    // The first ask has to call the fetch right away, because the size is checked before any
    // events are processed. The other 19 must add nothing yet.
    for (int i = 0; i < 20; ++i)
        loader.request();
    ASSERT_EQ(pending.size(), 1);
    EXPECT_TRUE(loader.inFlight());
    pending[0]->complete({QStringLiteral("old")});
    settle();
    ASSERT_EQ(pending.size(), 2) << "the asks of the burst make one follow-up";
    pending[1]->complete({QStringLiteral("new")});
    settle();
    EXPECT_EQ(maxInFlight, 1);
    // Both answers are applied, in the order they were asked for: "old" first, then "new" from the
    // follow-up, which starts only once the first request is done.
    EXPECT_EQ(applied, (QList<QSet<QString>>{{QStringLiteral("old")}, {QStringLiteral("new")}}));
    EXPECT_FALSE(loader.inFlight());
    loader.request();
    EXPECT_EQ(pending.size(), 3) << "a later ask starts a new request";
}

TEST(VerifiedIdsLoader, AFailureKeepsTheMarksAndAnswersAfterItsOwnerWentAreDropped) {
    // Each fetch replaces this pointer, so it refers to the latest request: the failing one first,
    // then the one still open when the loader is destroyed.
    std::shared_ptr<Answer> answer;
    int applied = 0;
    auto loader = std::make_unique<VerifiedIdsLoader>(
        [&]() -> QCoro::Task<QSet<QString>> {
            answer = std::make_shared<Answer>();
            auto waiting = Answer::wait(answer);
            // After this wait the body uses only its local ids and none of its captures. Captures
            // live in the lambda object handed to the loader, not in the coroutine's frame, and
            // the loader may be gone when the answer comes.
            QSet<QString> ids = co_await std::move(waiting);
            // The completion is given only a value here, so the id "fail" serves as a signal that
            // the fetch turns into an exception.
            if (ids.contains(QStringLiteral("fail")))
                throw std::runtime_error("no answer");
            co_return ids;
        },
        [&](const QSet<QString>&) { ++applied; });
    loader->request();
    answer->complete({QStringLiteral("fail")});
    settle();
    EXPECT_EQ(applied, 0);
    EXPECT_FALSE(loader->inFlight()) << "a failed request frees the way for the next";
    loader->request();
    // The loader dies while its second request is still suspended. The answer completed next must
    // neither reach the apply callback nor touch the destroyed loader.
    loader.reset();
    answer->complete({QStringLiteral("a")});
    settle();
    EXPECT_EQ(applied, 0);
}

// A fake repeat timer: the test ticks it by hand.
struct FakeTimers {
    struct Timer : QObject {
        std::function<void()> tick;
        std::chrono::milliseconds interval{};
    };
    // A QPointer turns null when its timer is deleted, but the entry stays. The size thus counts
    // the timers ever made, while a null entry shows that one was stopped.
    QList<QPointer<Timer>> made;
    // The returned function captures this, so the FakeTimers object must outlive the controller
    // that uses it. The caller owns each timer it gets, and destroying that timer is how a repeat
    // ends.
    InviteIssueController::RepeatTimer factory() {
        return [this](std::chrono::milliseconds interval,
                      std::function<void()> tick) -> std::unique_ptr<QObject> {
            auto timer = std::make_unique<Timer>();
            timer->tick = std::move(tick);
            timer->interval = interval;
            made.append(timer.get());
            return timer;
        };
    }
};

TEST(InviteIssueSteps, HoldingPlusRepeatsEvery110msAndStopsAtTheBound) {
    FakeTimers timers;
    InviteIssueController::Hooks hooks;
    hooks.repeatTimer = timers.factory();
    InviteIssueController sheet(hooks);
    sheet.setup(3, false);
    sheet.setText(QStringLiteral("10"));
    sheet.holdStep(+1);
    EXPECT_EQ(sheet.text(), QStringLiteral("11")) << "one step at once";
    ASSERT_EQ(timers.made.size(), 1);
    EXPECT_EQ(timers.made[0]->interval, std::chrono::milliseconds(110));
    int ticks = 0;
    // The pointer is tested first because a stopped repeat may already have deleted its timer. The
    // limit of 200 ends the loop if the repeat fails to stop at the bound.
    while (timers.made[0] && sheet.repeating() && ticks < 200) {
        timers.made[0]->tick();
        ++ticks;
    }
    EXPECT_EQ(sheet.text(), QStringLiteral("100"));
    EXPECT_FALSE(sheet.repeating()) << "the repeat stops by itself at 100";
    EXPECT_EQ(ticks, 90) << "89 steps to 100, and the tick that finds the bound";
    EXPECT_FALSE(sheet.canPlus());
    EXPECT_TRUE(sheet.canMinus());

    sheet.holdStep(+1);
    EXPECT_EQ(timers.made.size(), 1) << "a disabled button does not repeat";
    // The minus press steps from 100 to 99 at once, and the release comes before any tick, so
    // exactly one step is expected.
    sheet.holdStep(-1);
    sheet.releaseStep();
    EXPECT_EQ(sheet.text(), QStringLiteral("99"));
    EXPECT_FALSE(sheet.repeating()) << "letting go stops the repeat";
}

TEST(InviteIssueSteps, TypedTextAndCreate) {
    InviteIssueController sheet;
    QVariantList results;
    QObject::connect(&sheet, &InviteIssueController::finished, [&](const QVariant& r) { results.append(r); });
    sheet.setup(3, false);
    // Leading zeros are dropped and a lone zero becomes empty. 150 stays visible as typed although
    // it is out of range, and only creating is blocked.
    const struct {
        const char* typed;
        const char* shown;
        bool canCreate;
    } cases[] = {{"007", "7", true}, {"0", "", false}, {"150", "150", false}, {"10", "10", true}};
    for (const auto& c : cases) {
        sheet.setText(QString::fromLatin1(c.typed));
        EXPECT_EQ(sheet.text(), QLatin1String(c.shown)) << c.typed;
        EXPECT_EQ(sheet.canCreate(), c.canCreate) << c.typed;
    }
    sheet.setText(QStringLiteral("150"));
    sheet.create();
    EXPECT_TRUE(results.isEmpty()) << "out of range creates nothing";
    // A step from an out-of-range value lands next to the bound: 150 goes to 99, not 149.
    sheet.step(-1);
    EXPECT_EQ(sheet.text(), QStringLiteral("99"));
    sheet.setText(QStringLiteral("10"));
    sheet.create();
    ASSERT_EQ(results.size(), 1);
    // The typed number counts everyone in the room, including the 3 members given to setup, so 10
    // leaves 10 - 3 = 7 uses for the invite.
    EXPECT_EQ(results[0].toMap().value("maxUses").toInt(), 7);
    EXPECT_EQ(results[0].toMap().value("quizIndex").toInt(), -1);

    // A secret room without saved quizzes asks for the quiz screen, keeping what was typed.
    InviteIssueController secret;
    QVariantList asked;
    QObject::connect(&secret, &InviteIssueController::finished, [&](const QVariant& r) { asked.append(r); });
    // The third argument fills in the text in advance. No hooks are set, so there are no saved
    // quizzes, and create answers with a nudge that carries the text back.
    secret.setup(1, true, QStringLiteral("5"));
    EXPECT_EQ(secret.text(), QStringLiteral("5"));
    secret.create();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_TRUE(asked[0].toMap().value("nudge").toBool());
    EXPECT_EQ(asked[0].toMap().value("text").toString(), QStringLiteral("5"));
}

} // namespace
