/*
 * Checks when a turn, the token a late result consults, goes stale: after a newer turn of the same
 * kind, or once its controller is destroyed.
 */
#include "features/shell/screen_controller.h"

#include <gtest/gtest.h>

#include <memory>

using namespace zeltavo;

namespace {

// A late result goes on only while its turn is current.
TEST(ScreenControllerTurns, ANewerTurnOrTheControllersEndMakesALateResultStale) {
    auto controller = std::make_unique<ScreenController>();
    const ScreenController::Turn first = controller->beginTurn();
    // Kind 1 is apart from the default kind, so beginning a turn of one leaves the other current.
    const ScreenController::Turn other = controller->beginTurn(1);
    const ScreenController::Turn life = controller->lifeTurn();
    EXPECT_TRUE(first.current());

    const ScreenController::Turn second = controller->beginTurn();
    EXPECT_FALSE(first.current()) << "a newer action of the same kind began";
    EXPECT_TRUE(second.current());
    EXPECT_TRUE(other.current()) << "another kind of action is not affected";
    EXPECT_TRUE(life.current());

    // The turns outlive the controller here, so current() has to answer without relying on it.
    controller.reset();
    for (const ScreenController::Turn& turn : {second, other, life})
        EXPECT_FALSE(turn.current()) << "the controller went";
    // A turn made without a controller is not current either.
    EXPECT_FALSE(ScreenController::Turn().current());
    EXPECT_EQ(nullptr, ScreenController().providers()) << "no root, no container";
}

} // namespace
