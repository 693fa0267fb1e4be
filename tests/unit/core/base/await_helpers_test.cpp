#include "core/await_helpers.h"
#include "run_task.h"

#include <QCoroTimer>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <type_traits>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {

enum class Ending { value, ownFailure, foreignFailure };
enum class When {
    atStart,  // the call throws before its task exists
    inTask,   // the task throws before its first wait
    afterWait // the task throws once it has resumed
};

[[noreturn]] void fail(Ending ending) {
    if (ending == Ending::ownFailure)
        throw FormatError(QStringLiteral("not the expected shape"));
    throw std::runtime_error("not one of ours");
}

QCoro::Task<> pause() {
    auto waiting = QCoro::sleepFor(std::chrono::milliseconds(0));
    co_await std::move(waiting);
}

QCoro::Task<int> valueStep(Ending ending, bool waits) {
    if (waits) {
        auto waiting = pause();
        co_await std::move(waiting);
    }
    if (ending != Ending::value)
        fail(ending);
    co_return 7;
}

QCoro::Task<> voidStep(Ending ending, bool waits) {
    if (waits) {
        auto waiting = pause();
        co_await std::move(waiting);
    }
    if (ending != Ending::value)
        fail(ending);
}

// Not a coroutine: it may throw before any task exists, as the native calls do.
QCoro::Task<int> startValue(Ending ending, When when) {
    if (when == When::atStart)
        fail(ending);
    return valueStep(ending, when == When::afterWait);
}
QCoro::Task<> startVoid(Ending ending, When when) {
    if (when == When::atStart)
        fail(ending);
    return voidStep(ending, when == When::afterWait);
}

std::string shown(const std::optional<int>& v) {
    return v ? std::to_string(*v) : "none";
}
std::string shown(bool ok) {
    return ok ? "true" : "false";
}

// The helper's result as text, or the failure that reached the caller.
template <typename Run> std::string outcome(Run run) {
    try {
        return shown(run());
    } catch (const std::runtime_error&) {
        return "runtime_error";
    } catch (const Error&) {
        return "Error escaped";
    }
}

struct Case {
    const char* name;
    Ending ending;
    When when;
    const char* orNoneGives;
    const char* succeededGives;
};

const Case cases[] = {
    {"a value at once", Ending::value, When::inTask, "7", "true"},
    {"a value after a wait", Ending::value, When::afterWait, "7", "true"},
    {"our failure at the call", Ending::ownFailure, When::atStart, "none", "false"},
    {"our failure in the task", Ending::ownFailure, When::inTask, "none", "false"},
    {"our failure after a wait", Ending::ownFailure, When::afterWait, "none", "false"},
    {"a foreign failure at the call", Ending::foreignFailure, When::atStart, "runtime_error",
     "runtime_error"},
    {"a foreign failure in the task", Ending::foreignFailure, When::inTask, "runtime_error", "runtime_error"},
    {"a foreign failure after a wait", Ending::foreignFailure, When::afterWait, "runtime_error",
     "runtime_error"},
};

} // namespace

// Only the project's own failures become none/false; anything else still reaches the caller.
TEST(AwaitHelpers, OwnFailuresBecomeNoneOrFalseAndForeignOnesPassThrough) {
    for (const Case& c : cases) {
        // A started task can only be guarded once it exists: the starter forms cover the rest.
        if (c.when != When::atStart) {
            EXPECT_EQ(outcome([&] { return runTask(orNone(startValue(c.ending, c.when))); }), c.orNoneGives)
                << "orNone(task): " << c.name;
            EXPECT_EQ(outcome([&] { return runTask(succeeded(startVoid(c.ending, c.when))); }),
                      c.succeededGives)
                << "succeeded(task): " << c.name;
        }
        EXPECT_EQ(outcome([&] { return runTask(orNone([&] { return startValue(c.ending, c.when); })); }),
                  c.orNoneGives)
            << "orNone(starter): " << c.name;
        EXPECT_EQ(outcome([&] { return runTask(succeeded([&] { return startVoid(c.ending, c.when); })); }),
                  c.succeededGives)
            << "succeeded(starter): " << c.name;
    }
}

// A task that already gives an optional is not wrapped twice: its none and its value both come through.
TEST(AwaitHelpers, AnOptionalResultKeepsItsType) {
    const auto maybe = [](std::optional<int> v) -> QCoro::Task<std::optional<int>> { co_return v; };
    static_assert(std::is_same_v<decltype(orNone(maybe(1))), QCoro::Task<std::optional<int>>>);
    EXPECT_EQ(runTask(orNone(maybe(3))), std::optional<int>(3));
    EXPECT_EQ(runTask(orNone(maybe(std::nullopt))), std::nullopt);
}
