// Signing-key rotation against the loopback HTTP fixture, with a real MLS service for the
// key packages.

#include "core/api/http_client.h"
#include "core/config.h"
#include "core/mls/mls_bridge.h"
#include "core/mls/mls_library_locator.h"
#include "core/mls/rekey_service.h"
#include "http_fixture.h"
#include "service_support.h"

#include <QJsonArray>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace zeltavo::test;
using namespace zeltavo::test::mls;

namespace {

// The request test expects this text unchanged in the JSON body, so it is passed to start already
// encoded.
const QString kNewKey = QStringLiteral("bmV3LWtleQ==");

// The fixture, the device and the token list are built anew for each test, so canned replies and
// recorded tokens do not carry over. A test queues the reply first and then runs the call to its
// end with runTask.
class RekeyServiceTest : public ::testing::Test {
protected:
    // Members are constructed before SetUp runs, so alice exists before the directory variable is
    // set and the library must not be needed until the test body. The check skips the variable
    // once an earlier test in the same process has initialised the bridge.
    void SetUp() override {
        if (!MlsBridge::isInitialised())
            qputenv(MlsLibraryLocator::directoryVariable, QByteArray(ZELTAVO_TEST_MLS_REAL_DIR));
        // The override must be in place before a request goes out, because it sends the client to
        // the port this test's fixture listens on.
        Config::overrideHostForTesting(fixture.hostAndPort());
    }
    // The override is static and outlives the test object, so it is cleared here. Otherwise a
    // later test would still point at the port of a destroyed fixture.
    void TearDown() override { Config::overrideHostForTesting(std::nullopt); }

    // Builds a service for alice that acts with her session and her MLS service. The hook captures
    // this, so the result must not outlive the test object.
    RekeyService service() {
        return RekeyService(ApiClient(sessionFor(kAlice)), alice.service,
                            [this](QString token) -> QCoro::Task<> {
                                tokens.append(token);
                                // This makes the lambda a coroutine that returns a finished Task.
                                // Without a co_ keyword it would be a plain function with no
                                // return value for the declared type.
                                co_return;
                            });
    }

    HttpFixture fixture;
    Device alice{kAlice};
    QStringList tokens;
};

TEST_F(RekeyServiceTest, StartSendsTheKeyWithFiveFreshKeyPackages) {
    fixture.enqueue(CannedResponse::json(200, R"({"rotation":{"id":"rot-1"},"auth":"email_otp"})"));
    const RekeyStarted started = runTask(service().start(kNewKey));
    EXPECT_EQ(started.id(), QStringLiteral("rot-1"));
    EXPECT_EQ(started.errorCode(), std::nullopt);

    const RecordedRequest& request = fixture.last();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path, "/v1/devices/rotate");
    // Comparing the raw text pins the order of the fields, which the parsed object below cannot
    // show: the new key comes first and the packages follow.
    EXPECT_TRUE(request.body.startsWith(R"({"new_public_key":"bmV3LWtleQ==","key_packages":[")"));
    const QJsonArray packages = parse(request.body).value("key_packages").toArray();
    // A wrong count ends the test here, before the loop looks at the packages one by one.
    ASSERT_EQ(packages.size(), 5);
    // A set drops repeats, so its size of 5 after five inserts proves that no key package was sent
    // twice.
    QSet<QString> distinct;
    for (const QJsonValue& kp : packages) {
        distinct.insert(kp.toString());
        // The package goes back through the real MLS service. It must parse there and carry the
        // device id as its identity, so placeholder text in the request would fail.
        EXPECT_EQ(runTask(alice->keyPackageInfo(kp.toString()))->identity, kAlice);
    }
    EXPECT_EQ(distinct.size(), 5);
}

// What a start reply gives: id, auth and the four flags, or a type error.
struct StartCase {
    // The name also becomes the suffix of the generated test, so it must be unique in the list and
    // hold just letters, digits or underscores.
    const char* name;
    int status;
    const char* body;
    const char* id;    // nullptr: none
    const char* auth;  // nullptr: none
    const char* error; // nullptr: none
    // Four characters, '1' for true, in the order given. For example "0100" means that the reply
    // asks for a one-time code and nothing else.
    const char* flags; // approval, otp, waiting, no anchor
    // When set, start must throw FormatError and the expected values above are not looked at,
    // which is why those rows leave flags empty.
    bool formatError = false;
};

// GoogleTest finds this by argument-dependent lookup and prints the case name in failure messages
// instead of the raw bytes of the struct.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class RekeyStartTest : public RekeyServiceTest, public ::testing::WithParamInterface<StartCase> {};

TEST_P(RekeyStartTest, ReadsTheReply) {
    const StartCase& c = GetParam();
    fixture.enqueue(CannedResponse::json(c.status, c.body));
    RekeyService rekey = service();
    // A malformed reply gives no result to inspect, so the case ends after the throw.
    if (c.formatError) {
        EXPECT_THROW(runTask(rekey.start(kNewKey)), FormatError);
        return;
    }
    const RekeyStarted s = runTask(rekey.start(kNewKey));
    // Maps nullptr to nullopt, so a missing field is told apart from one that is present but
    // empty.
    const auto opt = [](const char* v) {
        return v ? std::optional<QString>(QString::fromUtf8(v)) : std::nullopt;
    };
    EXPECT_EQ(s.id(), opt(c.id));
    EXPECT_EQ(s.auth(), opt(c.auth));
    EXPECT_EQ(s.errorCode(), opt(c.error));
    // Joins the four answers into one string, so a single comparison covers them and a failure
    // shows the whole pattern. An auth of "tier_a" gives 1, 0, 0, 0 and so "1000".
    const auto bit = [](bool b) { return b ? '1' : '0'; };
    const std::string flags{bit(s.needsApproval()), bit(s.needsOtp()), bit(s.isWaiting()),
                            bit(s.isNoAnchor())};
    EXPECT_EQ(flags, c.flags);
}

// The rows fix three rules. The flags follow auth even without a rotation, as noRotation shows
// with "1000". A 409 or 422 with an error text is a normal result whose errorCode holds that text,
// and just "no_anchor" sets the last flag. A missing field is accepted, but one of the wrong type,
// such as an id of 7, is a FormatError.
INSTANTIATE_TEST_SUITE_P(
    Replies, RekeyStartTest,
    ::testing::Values(
        StartCase{"otp", 200, R"({"rotation":{"id":"r1"},"auth":"email_otp"})", "r1", "email_otp", nullptr,
                  "0100"},
        StartCase{"approval", 200, R"({"rotation":{"id":"r2"},"auth":"tier_a"})", "r2", "tier_a", nullptr,
                  "1000"},
        StartCase{"waiting", 200, R"({"rotation":{"id":"r3"},"auth":"email_wait"})", "r3", "email_wait",
                  nullptr, "0010"},
        StartCase{"noRotation", 200, R"({"auth":"tier_a"})", nullptr, "tier_a", nullptr, "1000"},
        StartCase{"nothing", 200, R"({})", nullptr, nullptr, nullptr, "0000"},
        StartCase{"noAnchor409", 409, R"({"error":"no_anchor"})", nullptr, nullptr, "no_anchor", "0001"},
        StartCase{"conflict422", 422, R"({"error":"rotation_pending"})", nullptr, nullptr, "rotation_pending",
                  "0000"},
        StartCase{"rotationNotObject", 200, R"({"rotation":"r1"})", nullptr, nullptr, nullptr, "", true},
        StartCase{"idNotText", 200, R"({"rotation":{"id":7}})", nullptr, nullptr, nullptr, "", true},
        StartCase{"authNotText", 200, R"({"auth":true})", nullptr, nullptr, nullptr, "", true}),
    [](const auto& info) { return std::string(info.param.name); });

// Marks the border of the soft errors. A 409 without an error text throws although the status is
// one that start can report, and a 500 throws even with such a text.
TEST_F(RekeyServiceTest, OtherFailuresReachTheCaller) {
    RekeyService rekey = service();
    fixture.enqueue(CannedResponse::json(409, R"({"message":"no code"})"));
    EXPECT_THROW(runTask(rekey.start(kNewKey)), HttpError);
    fixture.enqueue(CannedResponse::json(500, R"({"error":"boom"})"));
    EXPECT_THROW(runTask(rekey.start(kNewKey)), HttpError);
    fixture.enqueue(CannedResponse::json(500, "{}"));
    EXPECT_THROW(runTask(rekey.confirmOtp(QStringLiteral("r1"), QStringLiteral("123456"))), HttpError);
    // A connection that ends without a reply surfaces as the same HttpError as a bad status, so
    // callers need one handler for both.
    fixture.enqueue(CannedResponse::dropped());
    EXPECT_THROW(runTask(rekey.pollCompletion(QStringLiteral("r1"))), HttpError);
    EXPECT_TRUE(tokens.isEmpty());
}

// Acceptance depends on the token in the reply and not on the status: a 422 gives false, a 200
// without access_token also gives false, and a 200 with it gives true after the hook has run.
TEST_F(RekeyServiceTest, OneTimeCodeHandsTheTokenOverOnlyWhenAccepted) {
    RekeyService rekey = service();
    fixture.enqueue(CannedResponse::json(422, R"({"error":"bad_code"})"));
    EXPECT_FALSE(runTask(rekey.confirmOtp(QStringLiteral("rot-1"), QStringLiteral("000000"))));
    EXPECT_EQ(fixture.last().path, "/v1/devices/rotate/rot-1/otp");
    EXPECT_EQ(fixture.last().body, R"({"code":"000000"})");
    fixture.enqueue(CannedResponse::json(200, R"({"ok":true})"));
    EXPECT_FALSE(runTask(rekey.confirmOtp(QStringLiteral("rot-1"), QStringLiteral("111111"))));
    EXPECT_TRUE(tokens.isEmpty());

    fixture.enqueue(CannedResponse::json(200, R"({"access_token":"new-token"})"));
    EXPECT_TRUE(runTask(rekey.confirmOtp(QStringLiteral("rot-1"), QStringLiteral("123456"))));
    EXPECT_EQ(tokens, QStringList{QStringLiteral("new-token")});
}

TEST_F(RekeyServiceTest, PollingCompletesOnceTheServerSaysSo) {
    RekeyService rekey = service();
    // Four replies that must not complete the rotation. The second already carries a token, but
    // its status is "approved", so "early" must not reach the hook. A missing status and the
    // number 7 count as not yet completed instead of raising an error.
    for (const char* body : {R"({"status":"pending"})", R"({"status":"approved","access_token":"early"})",
                             R"({})", R"({"status":7})"})
        fixture.enqueue(CannedResponse::json(200, body));
    fixture.enqueue(CannedResponse::json(200, R"({"status":"completed","access_token":"new-token"})"));
    int polls = 0;
    bool completed = false;
    // The limit of 10 ends the loop if completion is never reported. With four unfinished replies
    // and one completed one, the count must be exactly 5.
    while (!completed && polls < 10) {
        completed = runTask(rekey.pollCompletion(QStringLiteral("rot-1")));
        ++polls;
    }
    EXPECT_TRUE(completed);
    EXPECT_EQ(polls, 5);
    EXPECT_EQ(fixture.last().method, "POST");
    EXPECT_EQ(fixture.last().path, "/v1/devices/rotate/rot-1/claim");
    EXPECT_EQ(tokens, QStringList{QStringLiteral("new-token")});

    // Once the status is "completed" a token is mandatory. Leaving it out and sending null are
    // both a FormatError, and the hook is not called again, so the list still holds one entry.
    fixture.enqueue(CannedResponse::json(200, R"({"status":"completed"})"));
    EXPECT_THROW(runTask(rekey.pollCompletion(QStringLiteral("rot-1"))), FormatError);
    fixture.enqueue(CannedResponse::json(200, R"({"status":"completed","access_token":null})"));
    EXPECT_THROW(runTask(rekey.pollCompletion(QStringLiteral("rot-1"))), FormatError);
    EXPECT_EQ(tokens.size(), 1);
}

TEST_F(RekeyServiceTest, WithoutATokenHookCompletionStillAnswers) {
    // The empty hook must be checked for before the call, since completion has to return true even
    // with nobody to receive the token.
    RekeyService rekey(ApiClient(sessionFor(kAlice)), alice.service, {});
    fixture.enqueue(CannedResponse::json(200, R"({"status":"completed","access_token":"t"})"));
    EXPECT_TRUE(runTask(rekey.pollCompletion(QStringLiteral("rot-1"))));
}

// The server has accepted the code by the time the hook runs, yet a failure to store the token
// must not be swallowed or turned into false.
TEST_F(RekeyServiceTest, AFailingTokenHookReachesTheCaller) {
    RekeyService rekey(ApiClient(sessionFor(kAlice)), alice.service, [](QString) -> QCoro::Task<> {
        throw SecureStoreError(QStringLiteral("keychain locked"));
        // Never reached, but it makes the lambda a coroutine. The exception is then stored in the
        // Task and rethrown to whoever awaits it, instead of leaving the call itself.
        co_return;
    });
    fixture.enqueue(CannedResponse::json(200, R"({"access_token":"t"})"));
    EXPECT_THROW(runTask(rekey.confirmOtp(QStringLiteral("rot-1"), QStringLiteral("123456"))),
                 SecureStoreError);
}

} // namespace
