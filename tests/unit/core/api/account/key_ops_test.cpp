/*
 * Checks the calls for signing keys, key rotation, link codes and the two kinds of backup, with a
 * table for requests and outcomes and two tests for timing and lifetime. The main subject is which
 * statuses an operation turns into a result of its own, such as false, none or RekeyConflict, and
 * which stay an HttpError. Backups travel as raw bytes and not as JSON, so their rows also check
 * headers. The helpers above the table build answers and calls that several rows or tests share.
 */
#include "api_op_table.h"

#include <chrono>

using namespace zeltavo;
using namespace zeltavo::test;
using namespace std::chrono_literals;

namespace {

// Holds a zero byte, a byte that is not valid UTF-8 and a line break, so treating it as text
// anywhere on the way would change it. The length is given because a C string would end after 5 of
// the 11 bytes.
const QByteArray kBlob("ZVBA1\0\x01\x02\xff\r\n", 11);
// Leaves an optional argument out: createLinkCode with none twice sends {} and not two nulls.
const std::optional<QString> none = std::nullopt;

// A 200 answer with raw bytes and, if given, an ETag, from which downloadColdBackup reads the
// revision. The rows fix how strict that is: 12 gives revision 12, while the same number in quotes
// or no header at all gives 0. The link backup ignores the point, and its rows pass no ETag.
CannedResponse blob(QByteArray bytes, std::optional<QByteArray> etag) {
    CannedResponse r = CannedResponse::bytes(200, std::move(bytes));
    if (etag)
        r.headers.append({"ETag", *etag});
    return r;
}

// The length comes from kBlob, 11 here, so kBlob has to be defined above. HTTP/1.1 does not allow
// a transfer encoding next to a content length, hence the last entry has no value.
const QList<HeaderCheck> kByteUpload = {{"content-type", "application/octet-stream"},
                                        {"content-length", QByteArray::number(kBlob.size())},
                                        {"transfer-encoding", std::nullopt}};

// The one rotation request shared by the rows that differ only in the answer. A 409 or 422 with a
// text code becomes RekeyConflict with that code; without a code, or with a body that is not JSON,
// it stays an HttpError. A code that is a number ends in FormatError, and a 500 is never mapped,
// even with a known code.
QCoro::Task<QString> rotate(const ApiClient& a) {
    return shown(a.startRotation(QStringLiteral("bnBr"), {QStringLiteral("a2Ax"), QStringLiteral("a2Ay")}));
}
// Repeats the arguments used in rotate(), so both have to change together.
const QByteArray kRotateBody = R"({"new_public_key":"bnBr","key_packages":["a2Ax","a2Ay"]})";

// Uploads against revision 7. The server's new revision, 8 in the table, is the result; a 409
// means another revision is stored and gives none, while a 412 is passed on as an HttpError.
QCoro::Task<QString> coldUpload(const ApiClient& a) {
    return shown(a.uploadColdBackup(kBlob, 7));
}
QList<HeaderCheck> coldUploadHeaders() {
    // The 7 is the revision passed in coldUpload(), sent without quotes. The + builds a new list
    // and leaves kByteUpload as it is for the link backup row.
    return kByteUpload + QList<HeaderCheck>{{"if-match", "7"}};
}

// clang-format off
const OpCase kKeyCases[] = {
    {"putSigningKey", [](const ApiClient& a) { return shown(a.putSigningKey(QStringLiteral("cGs="))); },
     ok("{}"), "PUT", "/v1/devices/signing-key", R"({"public_key":"cGs="})", "true"},
    {"putSigningKey_409_false", [](const ApiClient& a) { return shown(a.putSigningKey(QStringLiteral("cGs="))); },
     status(409, R"({"error":"key_mismatch"})"), "PUT", "/v1/devices/signing-key", R"({"public_key":"cGs="})", "false"},
    {"putSigningKey_422_propagates", [](const ApiClient& a) { return shown(a.putSigningKey(QStringLiteral("cGs="))); },
     status(422), "PUT", "/v1/devices/signing-key", R"({"public_key":"cGs="})", "HttpError 422"},

    {"activeRotation", [](const ApiClient& a) { return shown(a.activeRotation()); },
     ok(R"({"rotation":{"id":"r1","auth":"tier_a"}})"), "GET", "/v1/devices/rotate/active", "", R"({"auth":"tier_a","id":"r1"})"},
    {"activeRotation_null", [](const ApiClient& a) { return shown(a.activeRotation()); },
     ok(R"({"rotation":null})"), "GET", "/v1/devices/rotate/active", "", "none"},
    {"activeRotation_absent", [](const ApiClient& a) { return shown(a.activeRotation()); },
     ok("{}"), "GET", "/v1/devices/rotate/active", "", "none"},
    {"activeRotation_notObject", [](const ApiClient& a) { return shown(a.activeRotation()); },
     ok(R"({"rotation":"r1"})"), "GET", "/v1/devices/rotate/active", "", "ResponseFormatError"},
    {"activeRotation_notJson", [](const ApiClient& a) { return shown(a.activeRotation()); },
     ok("<html>"), "GET", "/v1/devices/rotate/active", "", "ResponseFormatError"},

    {"startRotation", rotate, ok(R"({"auth":"email_otp","rotation":{"id":"r1"}})"), "POST", "/v1/devices/rotate",
     kRotateBody, R"({"auth":"email_otp","rotation":{"id":"r1"}})"},
    {"startRotation_noPackages", [](const ApiClient& a) { return shown(a.startRotation(QStringLiteral("bnBr"), {})); },
     ok("{}"), "POST", "/v1/devices/rotate", R"({"new_public_key":"bnBr","key_packages":[]})", "{}"},
    {"startRotation_409_code_conflict", rotate, status(409, R"({"error":"no_anchor"})"), "POST", "/v1/devices/rotate",
     kRotateBody, "RekeyConflict(no_anchor)"},
    {"startRotation_422_code_conflict", rotate, status(422, R"({"error":"too_many"})"), "POST", "/v1/devices/rotate",
     kRotateBody, "RekeyConflict(too_many)"},
    {"startRotation_409_noCode_propagates", rotate, status(409, R"({"error":null})"), "POST", "/v1/devices/rotate",
     kRotateBody, "HttpError 409"},
    {"startRotation_422_notJson_propagates", rotate, status(422, "nope"), "POST", "/v1/devices/rotate",
     kRotateBody, "HttpError 422"},
    {"startRotation_409_codeNotText", rotate, status(409, R"({"error":5})"), "POST", "/v1/devices/rotate",
     kRotateBody, "FormatError"},
    {"startRotation_500_code_propagates", rotate, status(500, R"({"error":"no_anchor"})"), "POST", "/v1/devices/rotate",
     kRotateBody, "HttpError 500"},
    {"startRotation_listBody", rotate, ok("[]"), "POST", "/v1/devices/rotate", kRotateBody, "ResponseFormatError"},

    {"rotationOtp_encodesId", [](const ApiClient& a) { return shown(a.rotationOtp(QStringLiteral("r/1?x#y"), QStringLiteral("123456"))); },
     ok(R"({"access_token":"t2"})"), "POST", "/v1/devices/rotate/r%2F1%3Fx%23y/otp", R"({"code":"123456"})", R"("t2")"},
    {"rotationOtp_422_none", [](const ApiClient& a) { return shown(a.rotationOtp(QStringLiteral("r1"), QStringLiteral("1"))); },
     status(422, R"({"error":"bad_code"})"), "POST", "/v1/devices/rotate/r1/otp", R"({"code":"1"})", "none"},
    {"rotationOtp_noToken_none", [](const ApiClient& a) { return shown(a.rotationOtp(QStringLiteral("r1"), QStringLiteral("1"))); },
     ok(R"({"access_token":null})"), "POST", "/v1/devices/rotate/r1/otp", R"({"code":"1"})", "none"},
    {"rotationOtp_tokenNotText", [](const ApiClient& a) { return shown(a.rotationOtp(QStringLiteral("r1"), QStringLiteral("1"))); },
     ok(R"({"access_token":1})"), "POST", "/v1/devices/rotate/r1/otp", R"({"code":"1"})", "ResponseFormatError"},
    {"rotationOtp_409_propagates", [](const ApiClient& a) { return shown(a.rotationOtp(QStringLiteral("r1"), QStringLiteral("1"))); },
     status(409), "POST", "/v1/devices/rotate/r1/otp", R"({"code":"1"})", "HttpError 409"},
    {"rotationClaim", [](const ApiClient& a) { return shown(a.rotationClaim(QStringLiteral("r1"))); },
     ok(R"({"status":"pending"})"), "POST", "/v1/devices/rotate/r1/claim", "", R"({"status":"pending"})"},

    {"linkCodeChallenge", [](const ApiClient& a) { return shown(a.linkCodeChallenge()); },
     ok(R"({"nonce":"bm9uY2U="})"), "POST", "/v1/devices/link-codes/challenge", "", R"("bm9uY2U=")"},
    {"linkCodeChallenge_noNonce", [](const ApiClient& a) { return shown(a.linkCodeChallenge()); },
     ok("{}"), "POST", "/v1/devices/link-codes/challenge", "", "ResponseFormatError"},
    {"createLinkCode", [](const ApiClient& a) { return shown(a.createLinkCode(QStringLiteral("n1"), QStringLiteral("c2ln"))); },
     ok(R"({"code":"abcd2345"})"), "POST", "/v1/devices/link-codes", R"({"nonce":"n1","signature":"c2ln"})", R"({"code":"abcd2345"})"},
    {"createLinkCode_nothing", [](const ApiClient& a) { return shown(a.createLinkCode(none, none)); },
     ok(R"({"code":"abcd2345"})"), "POST", "/v1/devices/link-codes", "{}", R"({"code":"abcd2345"})"},

    {"uploadLinkBackup", [](const ApiClient& a) { return shown(a.uploadLinkBackup(kBlob)); },
     status(204), "PUT", "/v1/devices/link-backup", kBlob, "done", kByteUpload},
    {"downloadLinkBackup", [](const ApiClient& a) { return shown(a.downloadLinkBackup()); },
     blob("sealed{not json", std::nullopt), "GET", "/v1/devices/link-backup", "", "bytes:sealed{not json"},
    {"downloadLinkBackup_404_none", [](const ApiClient& a) { return shown(a.downloadLinkBackup()); },
     status(404), "GET", "/v1/devices/link-backup", "", "none"},
    {"downloadLinkBackup_410_propagates", [](const ApiClient& a) { return shown(a.downloadLinkBackup()); },
     status(410), "GET", "/v1/devices/link-backup", "", "HttpError 410"},
    {"deleteLinkBackup", [](const ApiClient& a) { return shown(a.deleteLinkBackup()); },
     status(204), "DELETE", "/v1/devices/link-backup", "", "done"},

    {"coldBackupStatus", [](const ApiClient& a) { return shown(a.coldBackupStatus()); },
     ok(R"({"exists":true,"revision":3})"), "GET", "/v1/devices/cold-backup/status", "", R"({"exists":true,"revision":3})"},
    {"coldBackupStatus_notJson", [](const ApiClient& a) { return shown(a.coldBackupStatus()); },
     ok("exists"), "GET", "/v1/devices/cold-backup/status", "", "ResponseFormatError"},
    {"uploadColdBackup", coldUpload, ok(R"({"revision":8})"), "PUT", "/v1/devices/cold-backup", kBlob, "8", coldUploadHeaders()},
    {"uploadColdBackup_409_none", coldUpload, status(409, R"({"error":"revision_mismatch"})"), "PUT",
     "/v1/devices/cold-backup", kBlob, "none", coldUploadHeaders()},
    {"uploadColdBackup_412_propagates", coldUpload, status(412), "PUT", "/v1/devices/cold-backup", kBlob, "HttpError 412"},
    {"uploadColdBackup_revisionNotInteger", coldUpload, ok(R"({"revision":"8"})"), "PUT", "/v1/devices/cold-backup",
     kBlob, "ResponseFormatError"},
    {"uploadColdBackup_noRevision", coldUpload, ok("{}"), "PUT", "/v1/devices/cold-backup", kBlob, "ResponseFormatError"},
    {"downloadColdBackup", [](const ApiClient& a) { return shown(a.downloadColdBackup()); },
     blob("sealed", "12"), "GET", "/v1/devices/cold-backup", "", "blob:sealed rev 12"},
    {"downloadColdBackup_quotedEtag_0", [](const ApiClient& a) { return shown(a.downloadColdBackup()); },
     blob("sealed", "\"12\""), "GET", "/v1/devices/cold-backup", "", "blob:sealed rev 0"},
    {"downloadColdBackup_noEtag_0", [](const ApiClient& a) { return shown(a.downloadColdBackup()); },
     blob("sealed", std::nullopt), "GET", "/v1/devices/cold-backup", "", "blob:sealed rev 0"},
    {"downloadColdBackup_emptyBody", [](const ApiClient& a) { return shown(a.downloadColdBackup()); },
     blob("", "12"), "GET", "/v1/devices/cold-backup", "", "ResponseFormatError"},
    {"downloadColdBackup_404_none", [](const ApiClient& a) { return shown(a.downloadColdBackup()); },
     status(404), "GET", "/v1/devices/cold-backup", "", "none"},
    {"downloadColdBackup_500_propagates", [](const ApiClient& a) { return shown(a.downloadColdBackup()); },
     status(500), "GET", "/v1/devices/cold-backup", "", "HttpError 500"},
    {"deleteColdBackup", [](const ApiClient& a) { return shown(a.deleteColdBackup()); },
     status(204), "DELETE", "/v1/devices/cold-backup", "", "done"},
};
// clang-format on

class KeyOps : public OpTableTest {};

} // namespace

// Mappings belong to one operation each, and the rows pin down their edges. putSigningKey turns a
// 409 into false but passes on a 422, whereas rotationOtp turns a 422 into none and passes on a
// 409. A missing backup, 404, gives none for both downloads, but a 410 does not.
TEST_P(KeyOps, SendsTheRowAndGivesItsOutcome) {
    runRow();
}
// ValuesIn copies the rows into the suite, and caseName supplies the last part of each test's
// name, after Table/KeyOps.
INSTANTIATE_TEST_SUITE_P(Table, KeyOps, ::testing::ValuesIn(kKeyCases), caseName);

// Byte downloads wait up to 60 s for their answer where every other call gives up after the
// client's 10 s; a time-out has no status, so no mapping applies to it. Time-outs are scaled to
// 1/100: an answer 30 s late (300 ms) outlasts the 10 s but not the 60 s (nor a mistaken 6 s).
TEST(KeyOpsTimeouts, DownloadsWaitLongerAndTimeoutsAreNeverMapped) {
    HttpFixture fixture;
    Config::overrideHostForTesting(fixture.hostAndPort());
    // Set up before the client and its calls, so that they run under the short limits: 10 s
    // becomes 100 ms and 60 s becomes 600 ms, with the late answer at 300 ms between them.
    const ScaledTimeouts scale(0.01);
    const ApiClient api(testSession());

    // Takes the answer by value, so the delay is set on a copy and the helper can wrap a
    // temporary.
    auto late = [](CannedResponse r) {
        r.delayMs = 300;
        return r;
    };
    struct Case {
        const char* name;
        OpCall call;
        CannedResponse answer;
        QString expected;
    };
    // The first three rows use the same delay and differ only in the call, so the limit alone
    // decides their outcome. The last three get a stalled answer and use operations that map some
    // status, which shows that a time-out is not mistaken for a conflict, a false or a none.
    const Case cases[] = {
        {"status waits only the client's time-out",
         [](const ApiClient& a) { return shown(a.coldBackupStatus()); }, late(ok("{}")),
         QStringLiteral("HttpError timeout")},
        {"cold backup download waits longer",
         [](const ApiClient& a) { return shown(a.downloadColdBackup()); }, late(blob("sealed", "4")),
         QStringLiteral("blob:sealed rev 4")},
        {"link backup download waits longer",
         [](const ApiClient& a) { return shown(a.downloadLinkBackup()); }, late(blob("sealed", std::nullopt)),
         QStringLiteral("bytes:sealed")},
        {"no conflict without a status", rotate, CannedResponse::stalled(),
         QStringLiteral("HttpError timeout")},
        {"no false without a status",
         [](const ApiClient& a) { return shown(a.putSigningKey(QStringLiteral("k"))); },
         CannedResponse::stalled(), QStringLiteral("HttpError timeout")},
        {"no none without a status",
         [](const ApiClient& a) { return shown(a.rotationOtp(QStringLiteral("r"), QStringLiteral("1"))); },
         CannedResponse::stalled(), QStringLiteral("HttpError timeout")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // One answer is queued for the one request of each row, so nothing is cleared between
        // rows.
        fixture.enqueue(c.answer);
        EXPECT_EQ(outcomeOf(c.call, api), c.expected);
    }
    // Later tests in the same program must not be sent to this server, which ends with the test.
    Config::overrideHostForTesting(std::nullopt);
}

// Operations read their answer after the wait without their client: dropping it mid-call is fine.
TEST(KeyOpsLifetime, CallsFinishAfterTheirClientIsDropped) {
    HttpFixture fixture;
    Config::overrideHostForTesting(fixture.hostAndPort());
    struct Case {
        const char* name;
        OpCall call;
        CannedResponse answer;
        QString expected;
    };
    // Covers both ways on from the wait: reading the body and the header of a good answer, and
    // turning an error answer into another exception.
    const Case cases[] = {
        {"download", [](const ApiClient& a) { return shown(a.downloadColdBackup()); }, blob("sealed", "5"),
         QStringLiteral("blob:sealed rev 5")},
        {"mapped conflict", rotate, status(409, R"({"error":"no_anchor"})"),
         QStringLiteral("RekeyConflict(no_anchor)")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The row is const, so the delay goes on a copy.
        CannedResponse answer = c.answer;
        // Holds the answer back for 100 ms, so that it arrives after the client is gone and has to
        // be read without it.
        answer.delayMs = 100;
        fixture.enqueue(answer);
        // Has the parameter only to fit what outcomeOf() takes; the call runs on a client made
        // here, whose end the lambda controls.
        auto dropped = [&c](const ApiClient&) {
            auto api = std::make_unique<ApiClient>(testSession());
            // A QCoro task starts at once and runs to its first wait, so the request is begun
            // while the client still exists. What follows that wait must not use the reference it
            // was called with.
            QCoro::Task<QString> task = c.call(*api);
            // Destroys the client before the task is handed back, so the rest of the call runs
            // without it.
            api.reset();
            return task;
        };
        // The empty client passed here is not used by the lambda.
        EXPECT_EQ(outcomeOf(dropped, ApiClient()), c.expected);
    }
    Config::overrideHostForTesting(std::nullopt);
}
