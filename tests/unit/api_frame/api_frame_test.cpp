/*
 * Exercises the HTTP client end to end: requests go to a loopback server, which answers what each
 * test queued and records what arrived. A test queues an answer, sends through the client, runs
 * the returned task to its end, then compares the recorded request or the thrown error. The host
 * override in Config ties the two together, and it must be in place before a request is sent by
 * relative path. Later tests need no server and check static hooks, error types, path helpers and
 * JSON readers directly.
 */
#include "core/api/api_client.h"
#include "core/api/api_errors.h"
#include "core/api/api_json.h"
#include "core/api/url_path.h"
#include "core/config.h"
#include "http_fixture.h"
#include "run_task.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpServer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using namespace std::chrono_literals;
using zeltavo::test::CannedResponse;
using zeltavo::test::HttpFixture;
using zeltavo::test::runTask;

namespace {

// The token is the part the tests look for: it must come back from the server as "Bearer tok-123".
Session session() {
    return Session(QStringLiteral("u"), QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("tok-123"));
}

// GoogleTest builds a new object for each test, so the queue and the recorded requests start
// empty. The member server exists before SetUp runs, which is why its address can be read there.
// The override is process-wide, so TearDown has to clear it for the tests that follow.
class ApiFrameTest : public ::testing::Test {
protected:
    void SetUp() override { Config::overrideHostForTesting(fixture.hostAndPort()); }
    void TearDown() override { Config::overrideHostForTesting(std::nullopt); }

    // Runs the request and hands back a copy of the HttpError it threw, so callers can inspect
    // status, body and kind of failure. An exception of another type is not caught here and fails
    // the test.
    HttpError failureOf(const ApiClient& api, HttpRequest request) {
        try {
            runTask(api.send(std::move(request)));
        } catch (const HttpError& e) {
            return e;
        }
        // A non-fatal failure, because the fatal macros return void and cannot be used in a
        // function with a result. The error returned next is only a filler that lets the caller go
        // on.
        ADD_FAILURE() << "request did not fail";
        return HttpError(HttpFailure::Request, {});
    }

    HttpFixture fixture;
};

} // namespace

TEST_F(ApiFrameTest, SendsToTheBaseUrlWithTheBearerTokenAndJsonBody) {
    fixture.enqueue(CannedResponse::json(200, R"({"ok":true})"));
    ApiClient api(session());
    // The id holds a slash, a question mark and a hash, which would otherwise split the path or
    // start a query or fragment. Escaped as %2F, %3F and %23 they stay inside one segment.
    HttpRequest request = HttpRequest::post(QStringLiteral("/rooms/") + pathSegment(QStringLiteral("a/b?c#d")));
    request.jsonBody = R"({"name":"x"})";
    // The value must not break into a second parameter: & becomes %26 and = becomes %3D. The plus
    // is sent as %2B, since form decoders read a bare + as a space.
    request.query = {{QStringLiteral("after"), QStringLiteral("a&b=c d+")}};
    const HttpResponse response = runTask(api.send(request));

    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.json.toObject().value(QLatin1String("ok")).toBool());
    const auto& sent = fixture.last();
    EXPECT_EQ(sent.method, "POST");
    // The request named only /rooms/..., so the /v1 prefix comes from the base URL.
    EXPECT_EQ(sent.path, "/v1/rooms/a%2Fb%3Fc%23d");
    EXPECT_EQ(sent.query, "after=a%26b%3Dc%20d%2B");
    EXPECT_EQ(sent.header("authorization"), "Bearer tok-123");
    EXPECT_TRUE(sent.header("content-type").startsWith("application/json"));
    EXPECT_EQ(sent.body, R"({"name":"x"})");
}

TEST_F(ApiFrameTest, WithoutASessionNoAuthorizationIsSent) {
    fixture.enqueue(CannedResponse::json(200, "{}"));
    fixture.enqueue(CannedResponse::json(200, "{}"));
    runTask(ApiClient().send(HttpRequest::get(QStringLiteral("/me"))));
    EXPECT_FALSE(fixture.last().hasHeader("authorization"));
    // An empty POST still announces its (empty) length.
    runTask(ApiClient().send(HttpRequest::post(QStringLiteral("/x"))));
    EXPECT_EQ(fixture.last().header("content-length"), "0");
}

TEST_F(ApiFrameTest, AbsoluteUrlsGetNoDefaultHeaders) {
    fixture.enqueue(CannedResponse::bytes(200, "raw"));
    // The client has a session on purpose: the missing authorization header below then follows
    // from the absolute URL, not from being signed out.
    ApiClient api(session());
    HttpRequest request = HttpRequest::get(fixture.baseUrl() + QStringLiteral("/bucket/obj?sig=1"));
    request.absolute = true;
    request.wantBytes = true;
    const HttpResponse response = runTask(api.send(request));
    EXPECT_EQ(response.body, "raw");
    EXPECT_EQ(fixture.last().target, "/bucket/obj?sig=1");
    EXPECT_FALSE(fixture.last().hasHeader("authorization"));
}

TEST_F(ApiFrameTest, FailedStatusesCarryTheResponseAndTheServerCode) {
    struct Case {
        int status;
        QByteArray body;
        std::optional<QString> code;
    };
    // Only a string under "error" in a JSON object yields a code. A null, a missing field, HTML,
    // an empty body and an array all give none without throwing, and the status and raw body are
    // still kept.
    const Case cases[] = {
        {404, R"({"error":"not_found"})", QStringLiteral("not_found")},
        {409, R"({"error":null})", std::nullopt},
        {422, R"({"detail":"x"})", std::nullopt},
        {500, "<html>oops</html>", std::nullopt},
        {503, "", std::nullopt},
        {410, R"(["error"])", std::nullopt},
    };
    ApiClient api(session());
    for (const Case& c : cases) {
        fixture.enqueue(CannedResponse::json(c.status, c.body));
        const HttpError e = failureOf(api, HttpRequest::get(QStringLiteral("/x")));
        EXPECT_EQ(e.failure(), HttpFailure::BadResponse);
        ASSERT_TRUE(e.hasResponse());
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.body(), c.body);
        EXPECT_EQ(ApiClient::_errorOf(e), c.code) << c.status;
    }
}

// Unlike null, which counts as no code, a number here throws. The send itself still fails with a
// plain HttpError; the FormatError comes only when the code is read from it.
TEST_F(ApiFrameTest, AnErrorFieldOfAnotherTypeIsAFormatError) {
    fixture.enqueue(CannedResponse::json(409, R"({"error":42})"));
    const HttpError e = failureOf(ApiClient(session()), HttpRequest::get(QStringLiteral("/x")));
    EXPECT_THROW(ApiClient::_errorOf(e), FormatError);
}

TEST_F(ApiFrameTest, SendOrNoneMapsOnlyTheNamedStatuses) {
    ApiClient api(session());
    fixture.enqueue(CannedResponse::json(404, "{}"));
    EXPECT_FALSE(runTask(api.sendOrNone(HttpRequest::get(QStringLiteral("/x")), {404, 409})));
    fixture.enqueue(CannedResponse::json(409, "{}"));
    EXPECT_FALSE(runTask(api.sendOrNone(HttpRequest::get(QStringLiteral("/x")), {404, 409})));
    // 403 is not in the list, so it must surface as an error instead of passing for "none".
    fixture.enqueue(CannedResponse::json(403, "{}"));
    EXPECT_THROW(runTask(api.sendOrNone(HttpRequest::get(QStringLiteral("/x")), {404, 409})), HttpError);
    fixture.enqueue(CannedResponse::json(200, R"({"a":1})"));
    EXPECT_TRUE(runTask(api.sendOrNone(HttpRequest::get(QStringLiteral("/x")), {404})));
}

TEST_F(ApiFrameTest, NoResponseMeansNoStatus) {
    // A port nobody listens on.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. The number is read before close(), because a closed
    // server reports port 0.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = probe.serverPort();
    probe.close();
    Config::overrideHostForTesting(QStringLiteral("localhost:%1").arg(closedPort));
    const HttpError refused = failureOf(ApiClient(session()), HttpRequest::get(QStringLiteral("/x")));
    EXPECT_EQ(refused.failure(), HttpFailure::Connection);
    EXPECT_FALSE(refused.hasResponse());

    Config::overrideHostForTesting(fixture.hostAndPort());
    // Every attempt is cut off (the client may retry once on a fresh connection).
    fixture.setHandler([](const auto&) { return CannedResponse::dropped(); });
    const HttpError dropped = failureOf(ApiClient(session()), HttpRequest::get(QStringLiteral("/x")));
    EXPECT_FALSE(dropped.hasResponse());
    // Asking for the server code of an error without a response gives none and does not throw.
    EXPECT_FALSE(ApiClient::_errorOf(dropped));
}

TEST_F(ApiFrameTest, AStalledAnswerTimesOutWithoutAResponse) {
    fixture.enqueue(CannedResponse::stalled());
    // Both limits are cut to 200 ms so that the stall ends quickly instead of after the ten-second
    // default.
    ApiClient api(session(), ApiClientOptions{200ms, 200ms});
    const HttpError e = failureOf(api, HttpRequest::get(QStringLiteral("/slow")));
    EXPECT_EQ(e.failure(), HttpFailure::Timeout);
    EXPECT_FALSE(e.hasResponse());
}

TEST_F(ApiFrameTest, ARaisedReceiveTimeoutLetsASlowDownloadFinish) {
    ApiClient api(session(), ApiClientOptions{200ms, 200ms});
    CannedResponse slow = CannedResponse::bytes(200, "payload");
    // 600 ms is past the client's 200 ms limit but well within the 5 s this download asks for, so
    // it passes only if the request's own limit wins.
    slow.delayMs = 600;
    fixture.enqueue(slow);
    HttpRequest download = HttpRequest::get(QStringLiteral("/blob"));
    download.wantBytes = true;
    download.receiveTimeout = 5s;
    EXPECT_EQ(runTask(api.send(download)).body, "payload");

    // The same slow answer without a raised limit falls back to the client's 200 ms, which shows
    // that the raise applied to one request only.
    fixture.enqueue(slow);
    EXPECT_EQ(failureOf(api, HttpRequest::get(QStringLiteral("/blob"))).failure(), HttpFailure::Timeout);
}

TEST_F(ApiFrameTest, DefaultTimeoutsAreTenSeconds) {
    const ApiClient api;
    EXPECT_EQ(api.httpOptions().connectTimeout, 10s);
    EXPECT_EQ(api.httpOptions().receiveTimeout, 10s);
    EXPECT_EQ(api.httpOptions().baseUrl, Config::apiBase());
}

TEST_F(ApiFrameTest, CallsInFlightFinishAfterTheClientIsDropped) {
    CannedResponse later = CannedResponse::json(200, R"({"v":7})");
    later.delayMs = 100;
    fixture.enqueue(later);
    // The client is destroyed when the lambda returns, while the answer is still 100 ms away. The
    // task therefore must not refer back to the client for anything it needs to finish.
    QCoro::Task<HttpResponse> task = [] {
        ApiClient api(session());
        return api.send(HttpRequest::get(QStringLiteral("/x")));
    }();
    EXPECT_EQ(runTask(std::move(task)).json.toObject().value(QLatin1String("v")).toInt(), 7);
}

TEST_F(ApiFrameTest, MultipartUploadsTheFileAndRefusesBadInput) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("photo.jpg"));
    {
        // The inner block closes the file, which flushes its bytes to disk before the upload reads
        // them.
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("JPEGDATA");
    }
    ApiClient api(session());
    fixture.enqueue(CannedResponse::json(200, R"({"user":{}})"));
    HttpRequest upload = HttpRequest::post(QStringLiteral("/me/avatar"));
    upload.multipart = MultipartFile{QStringLiteral("file"), path, QStringLiteral("image/jpeg"), {}, {}};
    runTask(api.send(upload));
    const auto& sent = fixture.last();
    EXPECT_TRUE(sent.header("content-type").startsWith("multipart/form-data; boundary="));
    EXPECT_TRUE(sent.body.contains(R"(name="file"; filename="photo.jpg")"));
    EXPECT_TRUE(sent.body.contains("Content-Type: image/jpeg"));
    EXPECT_TRUE(sent.body.contains("JPEGDATA"));

    // Remembered so that the end of the test can show that neither refused upload reached the
    // server.
    const int before = fixture.requests().size();
    // A line break in the type would begin a new header inside the part, so the value has to be
    // rejected before sending.
    upload.multipart->contentType = QStringLiteral("not a type\r\nX-Evil: 1");
    EXPECT_THROW(runTask(api.send(upload)), FormatError);
    // The valid type is put back so that the missing file is the only reason left for the next
    // failure.
    upload.multipart->contentType = QStringLiteral("image/jpeg");
    upload.multipart->filePath = dir.filePath(QStringLiteral("missing.jpg"));
    EXPECT_THROW(runTask(api.send(upload)), IoError);
    EXPECT_EQ(fixture.requests().size(), before); // nothing was sent
}

TEST_F(ApiFrameTest, StreamedUploadSendsTheFileBytesWithItsLength) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blob.bin"));
    QByteArray data(200000, '\0');
    // 31 is odd, so the low byte runs through all 256 values before repeating (0, 31, 62, ... and
    // 279 wraps to 23 at i = 9). Zero bytes and line breaks are among them, so text conversion or
    // a cut at a zero byte would show in the comparison.
    for (int i = 0; i < data.size(); ++i)
        data[i] = char(i * 31);
    {
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(data);
    }
    fixture.enqueue(CannedResponse::json(200, "{}"));
    HttpRequest put = HttpRequest::put(fixture.baseUrl() + QStringLiteral("/bucket/key"));
    put.absolute = true;
    put.uploadFile = path;
    put.contentType = "application/octet-stream";
    put.sendTimeout = 30s;
    runTask(ApiClient(session()).send(put));
    EXPECT_EQ(fixture.last().header("content-length"), QByteArray::number(data.size()));
    EXPECT_EQ(fixture.last().body, data);
    EXPECT_FALSE(fixture.last().hasHeader("authorization"));
}

// These are static members shared by the whole process, so the first checks hold only while no
// earlier test leaves them set. The hook is cleared at the end for the same reason.
TEST(ApiStatics, MediaHeadersAndPresignedHookStartEmpty) {
    EXPECT_TRUE(ApiClient::mediaHeaders.isEmpty());
    EXPECT_FALSE(ApiClient::presignedDownloadHook);
    // The path is taken by value: a coroutine keeps its own copy of such a parameter, while a
    // reference could outlive the caller's string.
    ApiClient::presignedDownloadHook = [](QString path) -> QCoro::Task<std::optional<QString>> {
        co_return QStringLiteral("https://signed.example.org") + path;
    };
    EXPECT_EQ(runTask(ApiClient::presignedDownloadHook(QStringLiteral("/uploads/x.png"))),
              QStringLiteral("https://signed.example.org/uploads/x.png"));
    ApiClient::presignedDownloadHook = nullptr;
    EXPECT_FALSE(ApiClient::presignedDownloadHook);
}

TEST(ApiErrors, ReasonsHaveTheirTextFormsAndSharedInstances) {
    EXPECT_EQ(toString(InviteRejectReason::expired), QStringLiteral("InviteRejectReason.expired"));
    EXPECT_EQ(toString(InviteRejectReason::alreadyPending), QStringLiteral("InviteRejectReason.alreadyPending"));
    EXPECT_EQ(toString(InviteRejectReason::full), QStringLiteral("InviteRejectReason.full"));
    // Compares addresses, not contents: each call must return the same object.
    EXPECT_EQ(&InviteRejected::expired(), &InviteRejected::expired());
    EXPECT_EQ(InviteRejected::full().reason(), InviteRejectReason::full);
    EXPECT_EQ(RekeyConflict(QStringLiteral("no_anchor")).code(), QStringLiteral("no_anchor"));
    // One root for every domain failure.
    const Error& root = QuizRequired::instance();
    // The reference binding above compiles only if the type derives from Error, and the cast back
    // shows that the concrete type can still be told apart at run time.
    EXPECT_NE(dynamic_cast<const QuizRequired*>(&root), nullptr);
}

TEST(UrlPath, SegmentsAndUuids) {
    // The dots stay, but the escaped slashes keep the text one segment, so it cannot climb to a
    // parent path.
    EXPECT_EQ(pathSegment(QStringLiteral("../../admin")), QStringLiteral("..%2F..%2Fadmin"));
    EXPECT_EQ(pathSegment(QStringLiteral("0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11")),
              QStringLiteral("0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11"));
    EXPECT_TRUE(isCanonicalUuid(QStringLiteral("0B9E6C1E-6F0C-4A57-9D0B-8D6B1F3F2A11")));
    // In order: empty, no hyphens, one digit short, one digit too many, an underscore for the last
    // hyphen, a non-hex letter, and a path prefix. Upper case, just above, is accepted.
    for (const char* bad : {"", "0b9e6c1e6f0c4a579d0b8d6b1f3f2a11", "0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a1",
                            "0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a111", "0b9e6c1e-6f0c-4a57-9d0b_8d6b1f3f2a11",
                            "0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a1g", "../9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11"})
        EXPECT_FALSE(isCanonicalUuid(QString::fromLatin1(bad))) << bad;
    EXPECT_THROW(requireUuid(QStringLiteral("x")), FormatError);
}

TEST(ApiJson, ReadersRejectMissingAndMistypedValues) {
    HttpResponse notObject;
    // Undefined stands for a response that carried no JSON at all.
    notObject.json = QJsonValue(QJsonValue::Undefined);
    EXPECT_THROW(api::bodyObject(notObject), ResponseFormatError);
    const QJsonObject o = QJsonDocument::fromJson(R"({"s":"t","n":3,"f":1.5,"b":true,"l":[{},2],"z":null})").object();
    EXPECT_EQ(api::textAt(o, "s"), QStringLiteral("t"));
    EXPECT_EQ(api::integerAt(o, "n"), 3);
    // 1.5 is a JSON number but has a fraction; it is rejected, not rounded.
    EXPECT_THROW(api::integerAt(o, "f"), ResponseFormatError);
    EXPECT_THROW(api::textAt(o, "n"), ResponseFormatError);
    EXPECT_THROW(api::flagAt(o, "missing"), ResponseFormatError);
    EXPECT_FALSE(api::optionalTextAt(o, "z"));
    // The list is {} followed by 2: one element that is not an object rejects the whole list.
    EXPECT_THROW(api::objectListAt(o, "l"), ResponseFormatError);
    EXPECT_THROW(api::field(o, "missing"), ResponseFormatError);
    // A key present with null is not the same as a missing key: field() returns the null but
    // throws when the key is absent.
    EXPECT_TRUE(api::field(o, "z").isNull());
}
