// The recovery e-mail sheet's controller and the settings row's label, on the container while
// signed out, against an HTTP fixture: how the status map is read, what each failure of sending
// and verifying says, and that a request running blocks a second one from the fields' Enter.
#include "container_on_fixture.h"
#include "core/l10n/app_localizations.h"
#include "data/streams/future_value.h"
#include "features/account/recovery_email_controller.h"

#include <QJsonDocument>
#include <QSignalSpy>
#include <QTest>

namespace zeltavo::test {
namespace {

using Step = RecoveryEmailController::Step;

// Keeps the two answers the fixture server gives, one for loading the status and one for whatever
// else the sheet sends. A test calls open or openLoaded, sets actionAnswer, acts on the sheet,
// then reads the recorded requests, the sheet's state and the spy on closeRequested.
class RecoveryEmailTest : public ContainerOnFixture {
protected:
    // A sheet over a status answered with `status` and `body`.
    RecoveryEmailController& open(int status, const QByteArray& body) {
        statusAnswer = CannedResponse::json(status, body);
        // The handler reads the members when a request comes in, so a test can give statusAnswer
        // or actionAnswer a new value later and the next request gets it, with no new handler.
        http.setHandler([this](const RecordedRequest& r) {
            // Method and path are both compared because the address is sent with PUT and removed
            // with DELETE on this same path; those must get actionAnswer, not the status.
            if (r.method == "GET" && r.path == "/v1/me/recovery-email")
                return statusAnswer;
            return actionAnswer;
        });
        sheet = std::make_unique<RecoveryEmailController>();
        // The spy is attached before the sheet gets its root, so no close request is missed, and a
        // new one per sheet makes the count start at zero in each table case.
        closes = std::make_unique<QSignalSpy>(sheet.get(), &RecoveryEmailController::closeRequested);
        sheet->setRoot(root.get());
        return *sheet;
    }
    RecoveryEmailController&
    openLoaded(const QByteArray& status = R"({"recovery_email":{"registered":false}})") {
        RecoveryEmailController& s = open(200, status);
        // EXPECT and not ASSERT: the fatal macros return without a value, which does not compile
        // in a function that returns a reference.
        EXPECT_TRUE(waitUntil([&] { return !s.statusLoading(); }));
        return s;
    }
    int statusLoads() const { return int(requestsTo("GET", "/v1/me/recovery-email").size()); }
    QString label() const { return recoveryEmailLabel(*providers->recoveryEmailStatus(), texts()); }

    CannedResponse statusAnswer;
    CannedResponse actionAnswer = CannedResponse::json(200, "{}");
    std::unique_ptr<RecoveryEmailController> sheet;
    std::unique_ptr<QSignalSpy> closes;
};

// Opens a sheet per answer and checks what the sheet and the label make of it. A status that
// cannot be read counts as failed and has an empty label, while odd values inside a readable one
// do not fail: they fall back to false or to an empty address.
TEST_F(RecoveryEmailTest, StatusMapsAndTheirLabels) {
    struct Case {
        const char* what;
        int status;
        QByteArray body;
        bool failed;
        bool registered;
        bool verified;
        QString email;
        std::function<QString(const AppLocalizations&)> label;
    };
    const auto none = [](const AppLocalizations&) { return QString(); };
    // In the row with "true" and 1 both flags read false though the address is still taken, so the
    // label says not set. With an address of 7 the flags hold and the address is empty, so the
    // label is the plain registered one.
    const Case cases[] = {
        {"verified", 200,
         R"({"recovery_email":{"registered":true,"verified":true,"email":"mina@example.org"}})", false, true,
         true, "mina@example.org",
         [](const AppLocalizations&) { return QStringLiteral("mina@example.org"); }},
        {"verified without an address", 200,
         R"({"recovery_email":{"registered":true,"verified":true,"email":null}})", false, true, true, "",
         [](const AppLocalizations& l) { return l.recoveryEmailRegistered(); }},
        {"waiting for its code", 200,
         R"({"recovery_email":{"registered":true,"verified":false,"email":"mina@example.org"}})", false, true,
         false, "mina@example.org", [](const AppLocalizations& l) { return l.recoveryEmailPendingVerify(); }},
        {"none", 200, R"({"recovery_email":{"registered":false,"verified":false,"email":null}})", false,
         false, false, "", [](const AppLocalizations& l) { return l.recoveryEmailNotSet(); }},
        {"true only as JSON true", 200,
         R"({"recovery_email":{"registered":"true","verified":1,"email":"mina@example.org"}})", false, false,
         false, "mina@example.org", [](const AppLocalizations& l) { return l.recoveryEmailNotSet(); }},
        {"an address that is not a text", 200,
         R"({"recovery_email":{"registered":true,"verified":true,"email":7}})", false, true, true, "",
         [](const AppLocalizations& l) { return l.recoveryEmailRegistered(); }},
        {"no status object", 200, R"({"status":{}})", true, false, false, "", none},
        {"a status that is not an object", 200, R"({"recovery_email":"on"})", true, false, false, "", none},
        {"a server failure", 500, R"({"error":"boom"})", true, false, false, "", none},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecoveryEmailController& s = open(c.status, c.body);
        ASSERT_TRUE(waitUntil([&] { return !s.statusLoading(); }));
        EXPECT_EQ(s.statusFailed(), c.failed);
        EXPECT_EQ(s.registered(), c.registered);
        EXPECT_EQ(s.verified(), c.verified);
        EXPECT_EQ(s.email(), c.email);
        EXPECT_EQ(label(), c.label(texts()));
        EXPECT_EQ(s.step(), Step::StatusStep);
        sheet.reset(); // the status is dropped with its last holder: the next case loads afresh
    }
}

TEST_F(RecoveryEmailTest, WhileLoadingTheLabelIsEmptyAndTheStatusIsLoading) {
    RecoveryEmailController& s = open(200, "{}");
    statusAnswer.stall = true;
    providers->recoveryEmailStatus()->reload();
    // Two loads: the one from opening and the reload. Waiting for the second request to arrive
    // makes sure the checks below see the reload while it still has no answer.
    ASSERT_TRUE(waitUntil([&] { return statusLoads() == 2; }));
    EXPECT_TRUE(s.statusLoading());
    EXPECT_FALSE(s.statusFailed());
    EXPECT_EQ(label(), QString());
}

TEST_F(RecoveryEmailTest, SendingACodeAndItsFailures) {
    struct Case {
        const char* what;
        CannedResponse answer;
        QString errorKey; // empty: sent
    };
    // 503, 409 and 422 have texts of their own; another refusal, a server failure and a dropped
    // connection share the one that asks for a retry. AnErrorStaysUntilTheNextTry sends 409 and
    // 503 with an empty object and gets the same keys, so there the status code decides, not the
    // error name.
    const Case cases[] = {
        {"sent", CannedResponse::json(200, R"({"recovery_email":{"registered":true}})"), ""},
        {"not ready", CannedResponse::json(503, R"({"error":"not_ready"})"), "recoveryEmailFeatureNotReady"},
        {"in use", CannedResponse::json(409, R"({"error":"email_taken"})"), "emailInUse"},
        {"invalid", CannedResponse::json(422, R"({"error":"invalid_email"})"), "emailInvalid"},
        {"refused otherwise", CannedResponse::json(400, R"({"error":"invalid_field"})"), "sendFailedRetry"},
        {"a server failure", CannedResponse::json(500, "{}"), "sendFailedRetry"},
        {"no answer", CannedResponse::dropped(), "sendFailedRetry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        RecoveryEmailController& s = openLoaded();
        s.showEmailStep();
        ASSERT_EQ(s.step(), Step::EmailStep);
        const int loadsBefore = statusLoads();
        actionAnswer = c.answer;
        s.sendCode(QStringLiteral("  mina@example.org \t"));
        // Checked before the test has waited for anything: busy must be set inside sendCode
        // itself, since that is what holds off a second Enter.
        EXPECT_TRUE(s.busy());
        ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
        const QList<RecordedRequest> puts = requestsTo("PUT", "/v1/me/recovery-email");
        ASSERT_EQ(puts.size(), 1);
        EXPECT_EQ(QJsonDocument::fromJson(puts.last().body).object().value("email").toString(),
                  QStringLiteral("mina@example.org"));
        EXPECT_EQ(s.errorKey(), c.errorKey);
        if (c.errorKey.isEmpty()) {
            EXPECT_EQ(s.step(), Step::CodeStep);
            // The reload need not have reached the server when busy ends, so it is waited for.
            EXPECT_TRUE(waitUntil([&] { return statusLoads() == loadsBefore + 1; }))
                << "the status is loaded again";
        } else {
            EXPECT_EQ(s.step(), Step::EmailStep);
            EXPECT_EQ(statusLoads(), loadsBefore);
        }
        EXPECT_EQ(closes->size(), 0);
        sheet.reset();
        http.clear();
    }
}

TEST_F(RecoveryEmailTest, VerifyingAndItsFailures) {
    struct Case {
        const char* what;
        CannedResponse answer;
        QString errorKey; // empty: verified
    };
    // Of these answers, 404 alone is read as a wrong or expired code. A 422 that names the code
    // invalid still gets the general retry text, like a 500 or no answer.
    const Case cases[] = {
        {"verified", CannedResponse::json(200, R"({"recovery_email":{"verified":true}})"), ""},
        {"wrong or expired", CannedResponse::json(404, R"({"error":"code_not_found"})"), "recoveryCodeWrong"},
        {"refused code", CannedResponse::json(422, R"({"error":"invalid_code"})"), "verifyFailedRetry"},
        {"a server failure", CannedResponse::json(500, "{}"), "verifyFailedRetry"},
        {"no answer", CannedResponse::dropped(), "verifyFailedRetry"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Registered but not verified is the state from which showCodeStep works;
        // StepsFollowTheStatus shows it refused for the other two.
        RecoveryEmailController& s = openLoaded(
            R"({"recovery_email":{"registered":true,"verified":false,"email":"mina@example.org"}})");
        s.showCodeStep();
        ASSERT_EQ(s.step(), Step::CodeStep);
        const int loadsBefore = statusLoads();
        actionAnswer = c.answer;
        s.verify(QStringLiteral(" 123456 "));
        // Ends on whichever comes first, so the test does not depend on busy being cleared when a
        // success asks to close.
        ASSERT_TRUE(waitUntil([&] { return !s.busy() || closes->size() == 1; }));
        const QList<RecordedRequest> posts = requestsTo("POST", "/v1/me/recovery-email/verify");
        ASSERT_EQ(posts.size(), 1);
        EXPECT_EQ(QJsonDocument::fromJson(posts.last().body).object().value("code").toString(), "123456");
        EXPECT_EQ(s.errorKey(), c.errorKey);
        EXPECT_EQ(closes->size(), c.errorKey.isEmpty() ? 1 : 0);
        // closeRequested is no more than a request: the sheet object lives on until the reset
        // below, so its step can still be read, and a success leaves it unchanged.
        EXPECT_EQ(s.step(), Step::CodeStep);
        if (c.errorKey.isEmpty()) {
            EXPECT_TRUE(waitUntil([&] { return statusLoads() == loadsBefore + 1; }));
        }
        sheet.reset();
        http.clear();
    }
}

TEST_F(RecoveryEmailTest, BlankFieldsSendNothing) {
    RecoveryEmailController& s = openLoaded();
    s.showEmailStep();
    s.sendCode(QStringLiteral("   "));
    s.verify(QStringLiteral(" \t "));
    // Nothing was started, so busy is false at once; the event pass after it gives a wrongly
    // queued request the chance to go out before the requests are counted.
    EXPECT_FALSE(s.busy());
    QCoreApplication::processEvents();
    EXPECT_TRUE(requestsTo("PUT", "/v1/me/recovery-email").isEmpty());
    EXPECT_TRUE(requestsTo("POST", "/v1/me/recovery-email/verify").isEmpty());
    EXPECT_EQ(s.errorKey(), QString());
}

// Enter in the field runs the action even while one runs: a second address request would mail a
// second code (refusing the first), and its late failure could show after the first succeeded.
TEST_F(RecoveryEmailTest, EnterWhileARequestRunsSendsNothingMore) {
    RecoveryEmailController& s = openLoaded();
    s.showEmailStep();
    actionAnswer = CannedResponse::json(200, "{}");
    // The 200 ms delay keeps the first request open while the second call is made, and it stays in
    // force for the verify calls below.
    actionAnswer.delayMs = 200;
    s.sendCode(QStringLiteral("mina@example.org"));
    s.sendCode(QStringLiteral("mina@example.org"));
    ASSERT_TRUE(waitUntil([&] { return s.step() == Step::CodeStep && !s.busy(); }));
    EXPECT_EQ(requestsTo("PUT", "/v1/me/recovery-email").size(), 1);

    s.verify(QStringLiteral("111111"));
    s.verify(QStringLiteral("111111"));
    ASSERT_TRUE(waitUntil([&] { return closes->size() == 1; }));
    // Longer than the 200 ms delay, so a second request sent once the first had ended would have
    // been recorded by now.
    QTest::qWait(300);
    EXPECT_EQ(requestsTo("POST", "/v1/me/recovery-email/verify").size(), 1);
}

TEST_F(RecoveryEmailTest, AnErrorStaysUntilTheNextTry) {
    RecoveryEmailController& s = openLoaded();
    s.showEmailStep();
    actionAnswer = CannedResponse::json(409, "{}");
    s.sendCode(QStringLiteral("mina@example.org"));
    ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
    EXPECT_EQ(s.errorKey(), QStringLiteral("emailInUse"));
    actionAnswer = CannedResponse::json(503, "{}");
    // The delay keeps the second request running while the key is read, so the empty key comes
    // from starting the try and not from its result.
    actionAnswer.delayMs = 200;
    s.sendCode(QStringLiteral("other@example.org"));
    EXPECT_EQ(s.errorKey(), QString()) << "cleared while the next one runs";
    ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
    EXPECT_EQ(s.errorKey(), QStringLiteral("recoveryEmailFeatureNotReady"));
}

TEST_F(RecoveryEmailTest, RemovingClosesAndAFailureSaysSoAndStays) {
    RecoveryEmailController& s =
        openLoaded(R"({"recovery_email":{"registered":true,"verified":true,"email":"mina@example.org"}})");
    actionAnswer = CannedResponse::json(500, "{}");
    s.remove();
    ASSERT_TRUE(waitUntil([&] { return !s.busy(); }));
    // A failed removal is told in a snack and leaves the sheet open on its status step, from where
    // remove is called again.
    EXPECT_EQ(snacks, QStringList{texts().unregisterFailed()});
    EXPECT_EQ(closes->size(), 0);
    EXPECT_EQ(s.step(), Step::StatusStep);

    const int loadsBefore = statusLoads();
    actionAnswer = CannedResponse::json(200, "{}");
    s.remove();
    ASSERT_TRUE(waitUntil([&] { return closes->size() == 1; }));
    EXPECT_EQ(requestsTo("DELETE", "/v1/me/recovery-email").size(), 2);
    EXPECT_TRUE(waitUntil([&] { return statusLoads() == loadsBefore + 1; }));
    EXPECT_EQ(snacks.size(), 1);
}

TEST_F(RecoveryEmailTest, StepsFollowTheStatus) {
    // Not registered: only the way to the address step.
    RecoveryEmailController& none = openLoaded();
    none.showCodeStep();
    EXPECT_EQ(none.step(), Step::StatusStep);
    none.showEmailStep();
    EXPECT_EQ(none.step(), Step::EmailStep);
    none.showCodeStep();
    EXPECT_EQ(none.step(), Step::EmailStep) << "no way back to the status step, nor sideways";
    sheet.reset();

    // Verified: no code step.
    RecoveryEmailController& verified =
        openLoaded(R"({"recovery_email":{"registered":true,"verified":true,"email":"mina@example.org"}})");
    verified.showCodeStep();
    EXPECT_EQ(verified.step(), Step::StatusStep);
}

} // namespace
} // namespace zeltavo::test
