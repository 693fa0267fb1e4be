/*
 * Checks that a new client has a user id and that its started repository reaches a connected
 * state.
 */
#include "repo_harness.h"

namespace zeltavo::test {
namespace {

using HarnessTest = RepoFixture;

TEST_F(HarnessTest, ClientSignsUpAndStartsARepository) {
    RepoClient& alice = client("alice");
    EXPECT_FALSE(alice.userId().isEmpty());
    alice.start();
    EXPECT_TRUE(waitUntil([&] { return alice.repo->connected(); }));
}

} // namespace
} // namespace zeltavo::test
