#include "core/phoenix/phoenix_completion.h"
#include "core/serial_queue.h"
#include "run_task.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <stdexcept>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {

using Gate = PhoenixCompletion<bool>;

// What the works of a test did, in order: "a+" when work a started, "a-" when it ended.
struct Trace {
    QStringList steps;

    // A work that waits for `gate` (when given) and then answers `value`, or throws.
    std::function<QCoro::Task<int>()> work(QString name, int value, std::shared_ptr<Gate> gate = nullptr,
                                           bool fails = false) {
        return [this, name, value, gate, fails]() -> QCoro::Task<int> {
            steps << name + u'+';
            if (gate) {
                auto waiting = Gate::wait(gate);
                co_await std::move(waiting);
            }
            steps << name + u'-';
            if (fails)
                throw std::runtime_error("work failed");
            co_return value;
        };
    }
};

std::optional<int> outcome(QCoro::Task<std::optional<int>> task) {
    return runTask(std::move(task));
}

} // namespace

// Works start in call order, each once the one before has settled; a failure reaches only its
// own caller, a starter that throws before its task exists included.
TEST(SerialQueue, WorksTakeTurnsInCallOrderAndAFailureEndsOnlyItsOwnTurn) {
    SerialQueue queue;
    Trace trace;
    auto gate = std::make_shared<Gate>();
    auto first = queue.run<int>(trace.work("a", 1, gate));
    auto failing = queue.run<int>(trace.work("b", 2, nullptr, true));
    auto throwingStarter = queue.run<int>([]() -> QCoro::Task<int> { throw std::logic_error("no task"); });
    auto last = queue.run<int>(trace.work("c", 3));
    EXPECT_EQ(trace.steps, QStringList{"a+"}); // the others wait for the first
    EXPECT_EQ(queue.size(), 4);

    gate->complete(true);
    EXPECT_EQ(outcome(std::move(first)), 1);
    EXPECT_THROW(runTask(std::move(failing)), std::runtime_error);
    EXPECT_THROW(runTask(std::move(throwingStarter)), std::logic_error);
    EXPECT_EQ(outcome(std::move(last)), 3);
    EXPECT_EQ(trace.steps, (QStringList{"a+", "a-", "b+", "b-", "c+", "c-"}));
    EXPECT_EQ(queue.size(), 0);
}

// After dispose the work that runs finishes with its value; the ones that had not started,
// and any queued later, are skipped without being called.
TEST(SerialQueue, DisposeSkipsWhatHasNotStarted) {
    SerialQueue queue;
    Trace trace;
    auto gate = std::make_shared<Gate>();
    auto running = queue.run<int>(trace.work("a", 1, gate));
    auto waiting = queue.run<int>(trace.work("b", 2));
    bool voidCalled = false;
    auto waitingVoid = queue.run<void>([&voidCalled]() -> QCoro::Task<> {
        voidCalled = true;
        co_return;
    });
    queue.dispose();
    auto afterwards = queue.run<int>(trace.work("c", 3));
    auto drained = queue.drained();
    EXPECT_FALSE(drained.isReady());

    gate->complete(true);
    EXPECT_EQ(outcome(std::move(running)), 1);
    EXPECT_EQ(outcome(std::move(waiting)), std::nullopt);
    EXPECT_FALSE(runTask(std::move(waitingVoid)));
    EXPECT_EQ(outcome(std::move(afterwards)), std::nullopt);
    runTask(std::move(drained));
    EXPECT_FALSE(voidCalled);
    EXPECT_EQ(trace.steps, (QStringList{"a+", "a-"}));
}

TEST(SerialQueue, AWorkWithoutAValueReportsThatItRan) {
    SerialQueue queue;
    int calls = 0;
    auto ran = queue.run<void>([&calls]() -> QCoro::Task<> {
        ++calls;
        co_return;
    });
    EXPECT_TRUE(runTask(std::move(ran)));
    EXPECT_EQ(calls, 1);
    runTask(queue.drained()); // nothing queued: at once
}

// The owner may go while works wait: the running one finishes, the waiting ones are skipped.
TEST(SerialQueue, AQueueDestroyedWhileWorksWaitSkipsThem) {
    Trace trace;
    auto gate = std::make_shared<Gate>();
    auto queue = std::make_unique<SerialQueue>();
    auto running = queue->run<int>(trace.work("a", 1, gate));
    auto waiting = queue->run<int>(trace.work("b", 2));
    queue.reset();

    gate->complete(true);
    EXPECT_EQ(outcome(std::move(running)), 1);
    EXPECT_EQ(outcome(std::move(waiting)), std::nullopt);
    EXPECT_EQ(trace.steps, (QStringList{"a+", "a-"}));
}
