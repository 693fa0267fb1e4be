/*
 * Pins how one host becomes the API, socket and media addresses, and which host a build starts
 * with. Most tests set a host through the static overrides on Config and compare whole URLs, so
 * scheme, port and path are checked together. The overrides belong to the process, not to a test,
 * so the fixture removes them after each one. The start-host rule needs no such state: both
 * candidate hosts are passed in as arguments.
 */
#include "core/config.h"

#include <gtest/gtest.h>

using namespace zeltavo;

namespace {

struct HostCase {
    const char* host;
    const char* apiBase;
    const char* socketUrl;
    const char* media;
};

class ConfigTest : public ::testing::Test {
protected:
    // Runs after a failed assertion too, so an override can't leak into a later test that expects
    // the compiled-in host.
    void TearDown() override {
        Config::overrideHostForTesting(std::nullopt);
        Config::overrideInviteHostForTesting(std::nullopt);
    }
};

} // namespace

TEST_F(ConfigTest, EveryAddressFollowsTheHostAndTheSecureRule) {
    const HostCase cases[] = {
        {"api.example.org", "https://api.example.org/v1", "wss://api.example.org/socket/websocket",
         "https://api.example.org/uploads/a.png"},
        {"localhost:4000", "http://localhost:4000/v1", "ws://localhost:4000/socket/websocket",
         "http://localhost:4000/uploads/a.png"},
        {"dev.localhost.test", "http://dev.localhost.test/v1", "ws://dev.localhost.test/socket/websocket",
         "http://dev.localhost.test/uploads/a.png"},
        {"10.0.2.2:8080", "http://10.0.2.2:8080/v1", "ws://10.0.2.2:8080/socket/websocket",
         "http://10.0.2.2:8080/uploads/a.png"},
        {"10.0.2.3", "https://10.0.2.3/v1", "wss://10.0.2.3/socket/websocket",
         "https://10.0.2.3/uploads/a.png"},
    };
    // Set once for all rows: invite links stay https on their own host even while the API host
    // uses plain http.
    Config::overrideInviteHostForTesting(QStringLiteral("join.example.org"));
    for (const HostCase& c : cases) {
        Config::overrideHostForTesting(QString::fromLatin1(c.host));
        EXPECT_EQ(Config::apiBase(), QLatin1String(c.apiBase)) << c.host;
        EXPECT_EQ(Config::socketUrl(), QLatin1String(c.socketUrl)) << c.host;
        EXPECT_EQ(Config::mediaUrl(QStringLiteral("/uploads/a.png")), QLatin1String(c.media)) << c.host;
        EXPECT_EQ(Config::inviteUrl(QStringLiteral("abcd2345")),
                  QStringLiteral("https://join.example.org/r/abcd2345"))
            << c.host;
    }
}

TEST_F(ConfigTest, MediaUrlLeavesAnythingBeginningWithHttpAlone) {
    Config::overrideHostForTesting(QStringLiteral("localhost:4000"));
    // The last path shows that the bare prefix decides, not a scheme: httpfoo/bar also comes back
    // without a host in front.
    for (const char* path : {"https://cdn.example.org/x.png", "http://cdn.example.org/x.png", "httpfoo/bar"})
        EXPECT_EQ(Config::mediaUrl(QString::fromLatin1(path)), QLatin1String(path));
}

TEST_F(ConfigTest, CompiledInHostIsUsedWithoutOverride) {
    EXPECT_FALSE(Config::host().isEmpty());
    // Only the end is compared, because the scheme depends on which host was compiled in.
    EXPECT_TRUE(Config::apiBase().endsWith(Config::host() + QStringLiteral("/v1")));
}

// A development build may be pointed at another server when it starts; a build with a real
// host never is, and a value that is not host[:port] is ignored.
TEST_F(ConfigTest, OnlyADevelopmentBuildTakesItsHostFromTheEnvironment) {
    struct Case {
        const char* compiledIn;
        const char* environment;
        const char* expected;
    };
    const Case cases[] = {
        {"localhost:4000", "", "localhost:4000"},
        {"localhost:4000", "localhost:4100", "localhost:4100"},
        {"localhost:4000", " 127.0.0.1:4100 ", "127.0.0.1:4100"},
        {"10.0.2.2:4000", "localhost:4100", "localhost:4100"},
        {"api.example.org", "localhost:4100", "api.example.org"},
        {"localhost:4000", "localhost:4100/v2", "localhost:4000"},
        {"localhost:4000", "user@localhost:4100", "localhost:4000"},
        {"localhost:4000", "localhost:port", "localhost:4000"},
        {"localhost:4000", "localhost:4100?x=1", "localhost:4000"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Config::startHost(QString::fromLatin1(c.compiledIn), QString::fromLatin1(c.environment)),
                  QLatin1String(c.expected))
            << c.compiledIn << " / " << c.environment;
}
