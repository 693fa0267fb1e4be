/*
 * Drives the HTTP client against a scripted server running in the same process and checks both
 * sides: what arrives on the wire, and which response or error the caller gets. A typical test
 * queues a canned answer, sends a request through a client with runTask, then reads what the
 * server recorded, so the answer has to be in place before the send. The host override in Config,
 * and the media headers and download hook on ApiClient, are static and outlive a test unless they
 * are put back. The larger upload tests repeat one scenario over several kinds of body, and the
 * last three tests cover error types, URL segments and JSON readers without a server.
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
#include <QTcpSocket>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <optional>
#include <vector>

using namespace zeltavo;
using namespace std::chrono_literals;
using zeltavo::test::CannedResponse;
using zeltavo::test::HttpFixture;
using zeltavo::test::RecordedRequest;
using zeltavo::test::runTask;
using zeltavo::test::ScaledTimeouts;

namespace {

// The fourth argument is the token: the tests expect it on the wire as "Bearer tok-123".
Session session() {
    return Session(QStringLiteral("u"), QStringLiteral("d"), QStringLiteral("n"), QStringLiteral("tok-123"));
}

class ApiFrameTest : public ::testing::Test {
protected:
    // gtest builds a new fixture object for each test, server included, so the port is known here
    // and no queued answer or recorded request carries over from an earlier test.
    void SetUp() override { Config::overrideHostForTesting(fixture.hostAndPort()); }
    // Runs even when an ASSERT has ended the test early, so an override set halfway through a test
    // does not reach the next one.
    void TearDown() override { Config::overrideHostForTesting(std::nullopt); }

    // Runs the request to its end and returns the HttpError it threw. Another exception type is
    // not caught here and fails the test through gtest. When nothing is thrown, the test is marked
    // as failed and a placeholder error is returned, so the caller's own checks still have a value
    // to work on. The request is taken by value, so a const request from a table can be sent
    // repeatedly.
    HttpError failureOf(const ApiClient& api, HttpRequest request) {
        try {
            runTask(api.send(std::move(request)));
        } catch (const HttpError& e) {
            return e;
        }
        ADD_FAILURE() << "request did not fail";
        return HttpError(HttpFailure::Request, {});
    }

    HttpFixture fixture;
};

} // namespace

TEST_F(ApiFrameTest, SendsToTheBaseUrlWithTheBearerTokenAndJsonBody) {
    fixture.enqueue(CannedResponse::json(200, R"({"ok":true})"));
    ApiClient api(session());
    // The '/', '?' and '#' are escaped to %2F, %3F and %23, so "a/b?c#d" stays one path segment
    // instead of starting a new segment, a query or a fragment.
    HttpRequest request =
        HttpRequest::post(QStringLiteral("/rooms/") + pathSegment(QStringLiteral("a/b?c#d")));
    request.jsonBody = R"({"name":"x"})";
    // The value is given unescaped and the client encodes it: '&' becomes %26, '=' becomes %3D,
    // the space %20 and '+' %2B. An unescaped '&' would split the value into two parameters, and
    // many servers read a bare '+' as a space.
    request.query = {{QStringLiteral("after"), QStringLiteral("a&b=c d+")}};
    const HttpResponse response = runTask(api.send(request));

    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.json.toObject().value(QLatin1String("ok")).toBool());
    const auto& sent = fixture.last();
    EXPECT_EQ(sent.method, "POST");
    // The "/v1" comes from the client's base URL; request paths are written without it.
    EXPECT_EQ(sent.path, "/v1/rooms/a%2Fb%3Fc%23d");
    EXPECT_EQ(sent.query, "after=a%26b%3Dc%20d%2B");
    EXPECT_EQ(sent.header("authorization"), "Bearer tok-123");
    // Only the start is compared, which leaves room for a parameter such as a charset.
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
    ApiClient api(session());
    HttpRequest request = HttpRequest::get(fixture.baseUrl() + QStringLiteral("/bucket/obj?sig=1"));
    // The URL is then used as it stands: the target recorded below has no "/v1" in front, and the
    // session's token is left out although this client has one.
    request.absolute = true;
    request.wantBytes = true;
    const HttpResponse response = runTask(api.send(request));
    EXPECT_EQ(response.body, "raw");
    EXPECT_EQ(fixture.last().target, "/bucket/obj?sig=1");
    EXPECT_FALSE(fixture.last().hasHeader("authorization"));
}

// The client's own headers (the bearer token) go only to its base URL's scheme, host and port,
// whatever a path does to the URL.
TEST_F(ApiFrameTest, DefaultHeadersGoOnlyToTheBaseUrlsHost) {
    HttpClient client(
        HttpClient::Options{fixture.baseUrl(), 10s, 10s, {{"authorization", "Bearer tok-123"}}});
    fixture.enqueue(CannedResponse::json(200, "{}"));
    runTask(client.send(HttpRequest::get(QStringLiteral("/x"))));
    EXPECT_EQ(fixture.last().header("authorization"), "Bearer tok-123");
    // "http://localhost:PORT" + "@127.0.0.1:PORT/x": the host is now 127.0.0.1.
    fixture.enqueue(CannedResponse::json(200, "{}"));
    // Everything before the '@' turns into the user info of the URL. The port is the fixture's
    // own, so the request still reaches this server and its headers can be inspected.
    runTask(client.send(HttpRequest::get(QStringLiteral("@127.0.0.1:%1/x").arg(fixture.port()))));
    EXPECT_EQ(fixture.last().path, "/x");
    EXPECT_FALSE(fixture.last().hasHeader("authorization"));
}

TEST_F(ApiFrameTest, FailedStatusesCarryTheResponseAndTheServerCode) {
    struct Case {
        int status;
        QByteArray body;
        std::optional<QString> code;
    };
    // A code comes only from a JSON object whose "error" is a string. A null, a missing key, text
    // that is not JSON, an empty body and an array that merely contains the word "error" all give
    // none, without an exception.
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
        // The status and body checked next belong to a response, so without one the whole test
        // stops here, not just this case.
        ASSERT_TRUE(e.hasResponse());
        EXPECT_EQ(e.status(), c.status);
        EXPECT_EQ(e.body(), c.body);
        EXPECT_EQ(ApiClient::_errorOf(e), c.code) << c.status;
    }
}

TEST_F(ApiFrameTest, AnErrorFieldOfAnotherTypeIsAFormatError) {
    // Unlike null or a missing key, which mean "no code", a number in this place is treated as a
    // malformed answer and throws.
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
    // 403 is not in the list, so it is thrown as an ordinary HttpError instead of becoming an
    // empty result.
    fixture.enqueue(CannedResponse::json(403, "{}"));
    EXPECT_THROW(runTask(api.sendOrNone(HttpRequest::get(QStringLiteral("/x")), {404, 409})), HttpError);
    // A success yields a value, which is what sets it apart from a listed status.
    fixture.enqueue(CannedResponse::json(200, R"({"a":1})"));
    EXPECT_TRUE(runTask(api.sendOrNone(HttpRequest::get(QStringLiteral("/x")), {404})));
}

TEST_F(ApiFrameTest, NoResponseMeansNoStatus) {
    // A port nobody listens on.
    QTcpServer probe;
    // Port 0 lets the system pick a free port. Closing the server again leaves a port number that
    // was just valid but now refuses connections.
    probe.listen(QHostAddress::LocalHost, 0);
    const quint16 closedPort = probe.serverPort();
    probe.close();
    Config::overrideHostForTesting(QStringLiteral("localhost:%1").arg(closedPort));
    const HttpError refused = failureOf(ApiClient(session()), HttpRequest::get(QStringLiteral("/x")));
    EXPECT_EQ(refused.failure(), HttpFailure::Connection);
    EXPECT_FALSE(refused.hasResponse());

    // The second half needs a server that accepts the connection and then breaks it, so the
    // override goes back to the fixture before the next client is built.
    Config::overrideHostForTesting(fixture.hostAndPort());
    // Every attempt is cut off (the client may retry once on a fresh connection).
    fixture.setHandler([](const auto&) { return CannedResponse::dropped(); });
    const HttpError dropped = failureOf(ApiClient(session()), HttpRequest::get(QStringLiteral("/x")));
    EXPECT_FALSE(dropped.hasResponse());
    // With no response there is no body to read a code from; the result is none rather than an
    // exception.
    EXPECT_FALSE(ApiClient::_errorOf(dropped));
}

TEST_F(ApiFrameTest, AStalledAnswerTimesOutWithoutAResponse) {
    fixture.enqueue(CannedResponse::stalled());
    // Short time-outs keep the test quick; the client's usual wait is 10 s.
    ApiClient api(session(), ApiClientOptions{200ms, 200ms});
    const HttpError e = failureOf(api, HttpRequest::get(QStringLiteral("/slow")));
    EXPECT_EQ(e.failure(), HttpFailure::Timeout);
    EXPECT_FALSE(e.hasResponse());
}

TEST_F(ApiFrameTest, ARaisedReceiveTimeoutLetsASlowDownloadFinish) {
    ApiClient api(session(), ApiClientOptions{200ms, 200ms});
    CannedResponse slow = CannedResponse::bytes(200, "payload");
    // 600 ms is three times the client's 200 ms but well within the 5 s that the request asks for.
    slow.delayMs = 600;
    fixture.enqueue(slow);
    HttpRequest download = HttpRequest::get(QStringLiteral("/blob"));
    download.wantBytes = true;
    download.receiveTimeout = 5s;
    EXPECT_EQ(runTask(api.send(download)).body, "payload");

    // The same slow answer without a time-out on the request fails, which shows that the 5 s
    // belonged to that one request and did not change the client.
    fixture.enqueue(slow);
    EXPECT_EQ(failureOf(api, HttpRequest::get(QStringLiteral("/blob"))).failure(), HttpFailure::Timeout);
}

// With time-outs scaled to 1/100, the client's 10 s are 100 ms: an answer after 50 ms arrives,
// one after 200 ms does not, and neither does a connection that never opens.
TEST_F(ApiFrameTest, TheClientWaitsTenSecondsToConnectAndForAnAnswer) {
    // The scale applies while this object lives, so it has to stay in scope for the connection
    // check at the end of the test as well.
    const ScaledTimeouts scale(0.01);
    struct Case {
        const char* name;
        // Real milliseconds, which are not scaled: at 1/100, 50 stands for 5 s and 200 for 20 s,
        // on either side of the 10 s limit.
        int answerAfterMs;
        bool ok;
    };
    const Case cases[] = {
        {"answer after 5 s", 50, true},
        {"answer after 20 s", 200, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        CannedResponse answer = CannedResponse::json(200, R"({"v":1})");
        answer.delayMs = c.answerAfterMs;
        fixture.enqueue(answer);
        const ApiClient api(session());
        if (c.ok) {
            EXPECT_EQ(runTask(api.send(HttpRequest::get(QStringLiteral("/x")))).status, 200);
        } else {
            const HttpError e = failureOf(api, HttpRequest::get(QStringLiteral("/x")));
            EXPECT_EQ(e.failure(), HttpFailure::Timeout);
            EXPECT_FALSE(e.hasResponse());
        }
    }

    // Connecting: a port whose accept queue is full answers no further handshake.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener, 0);
    // Zero-initialised, so the port stays 0 and bind picks a free one; getsockname reads it back
    // below.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    // Nothing ever calls accept on this socket, so connections that complete their handshake stay
    // in the queue and keep it full.
    ASSERT_EQ(::listen(listener, 0), 0);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    const quint16 port = ntohs(address.sin_port);
    // With a backlog of 0, Linux still queues one connection. The first socket takes that place
    // and the second presses on a queue that is already full.
    QTcpSocket fillers[2];
    for (QTcpSocket& filler : fillers)
        filler.connectToHost(QHostAddress::LocalHost, port);
    // connectToHost returns before the connection exists, so the test waits until the queue is
    // really occupied. Only the first socket is waited for, as the second may never connect.
    zeltavo::test::waitUntil([&] { return fillers[0].state() == QAbstractSocket::ConnectedState; });
    Config::overrideHostForTesting(QStringLiteral("localhost:%1").arg(port));
    const HttpError e = failureOf(ApiClient(session()), HttpRequest::get(QStringLiteral("/x")));
    // A full queue leaves the handshake unanswered instead of refusing it, hence Timeout here
    // where a closed port gives Connection.
    EXPECT_EQ(e.failure(), HttpFailure::Timeout);
    EXPECT_FALSE(e.hasResponse());
    ::close(listener);
}

TEST_F(ApiFrameTest, CallsInFlightFinishAfterTheClientIsDropped) {
    CannedResponse later = CannedResponse::json(200, R"({"v":7})");
    later.delayMs = 100;
    fixture.enqueue(later);
    // The client is destroyed when the lambda returns, while the answer is still 100 ms away. The
    // task therefore has to keep alive whatever it needs from the client, or it would resume on a
    // destroyed object.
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
        // The inner scope closes the file, which flushes it to disk before the upload reads it.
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
    // Only the last part of the path is sent as the file name, not the temporary directory.
    EXPECT_TRUE(sent.body.contains(R"(name="file"; filename="photo.jpg")"));
    EXPECT_TRUE(sent.body.contains("Content-Type: image/jpeg"));
    EXPECT_TRUE(sent.body.contains("JPEGDATA"));

    const int before = fixture.requests().size();
    // The line break would begin a further header line inside the part, so the value has to be
    // refused before the body is built.
    upload.multipart->contentType = QStringLiteral("not a type\r\nX-Evil: 1");
    EXPECT_THROW(runTask(api.send(upload)), FormatError);
    // A valid type is put back first, so that the missing file is the only thing left to fail and
    // the IoError can be put down to it.
    upload.multipart->contentType = QStringLiteral("image/jpeg");
    upload.multipart->filePath = dir.filePath(QStringLiteral("missing.jpg"));
    EXPECT_THROW(runTask(api.send(upload)), IoError);
    EXPECT_EQ(fixture.requests().size(), before); // nothing was sent
}

TEST_F(ApiFrameTest, StreamedUploadSendsTheFileBytesWithItsLength) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("blob.bin"));
    QByteArray data(200000, '\0');
    // Because 31 is odd, the pattern runs through all 256 byte values before it repeats, zero
    // included; for example i = 9 gives 279 - 256 = 23. Text handling that stopped at a zero byte
    // would show up in the comparison.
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
    // The exact length is announced up front, here 200000, so the file's size has to be known
    // before its bytes are streamed.
    EXPECT_EQ(fixture.last().header("content-length"), QByteArray::number(data.size()));
    EXPECT_EQ(fixture.last().body, data);
    EXPECT_FALSE(fixture.last().hasHeader("authorization"));
}

namespace {

// Larger than what the sockets on both ends buffer: a server that stops reading holds it up.
const QByteArray& largeBody() {
    // 8 << 20 is 8388608 bytes. The array is built once and lives until the process ends, so the
    // returned reference stays valid and the senders and the comparisons use the same bytes.
    static const QByteArray body = zeltavo::test::patternedBytes(8 << 20);
    return body;
}

// One way to send a large body, with what the server must receive.
struct UploadKind {
    const char* name;
    // Builds a new request on each call. The file is one the caller has already written with
    // largeBody(); the kinds that send from memory ignore it.
    std::function<HttpRequest(const QString& file)> request;
};

std::vector<UploadKind> uploadKinds() {
    return {
        {"bytes",
         [](const QString&) {
             HttpRequest r = HttpRequest::put(QStringLiteral("/devices/link-backup"));
             r.rawBody = largeBody();
             r.contentType = "application/octet-stream";
             return r;
         }},
        {"JSON",
         [](const QString&) {
             HttpRequest r = HttpRequest::post(QStringLiteral("/rooms"));
             // jsonBody takes finished bytes, so the pattern goes out as it is and the tests can
             // look for it in what arrives.
             r.jsonBody = largeBody();
             return r;
         }},
        {"multipart",
         [](const QString& file) {
             HttpRequest r = HttpRequest::post(QStringLiteral("/me/avatar"));
             r.multipart = MultipartFile{QStringLiteral("file"), file, QStringLiteral("image/png"), {}, {}};
             return r;
         }},
        {"file stream",
         [](const QString& file) {
             HttpRequest r = HttpRequest::put(QStringLiteral("/bucket/key"));
             r.uploadFile = file;
             r.contentType = "application/octet-stream";
             return r;
         }},
    };
}

// The file is closed when this function returns, so it is complete by the time the path is used.
// The directory deletes its content when destroyed and must outlive the uploads.
QString writeLargeFile(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("large.bin"));
    QFile f(path);
    // A short write counts as a failure too, since the tests rely on the file holding exactly
    // largeBody(). The failure does not stop the test, and the path is returned all the same.
    if (!f.open(QIODevice::WriteOnly) || f.write(largeBody()) != largeBody().size())
        ADD_FAILURE() << "cannot write " << path.toStdString();
    return path;
}

} // namespace

// Qt says "request sent" after the first chunk of a large body. The receive time-out must count
// only from the body's last byte: a server that reads nothing for a while and then everything
// still gets to answer, however short the receive time-out.
TEST_F(ApiFrameTest, TheReceiveTimeoutStartsOnlyOnceTheWholeBodyIsSent) {
    QTemporaryDir dir;
    const QString file = writeLargeFile(dir);
    for (const UploadKind& kind : uploadKinds()) {
        SCOPED_TRACE(kind.name);
        // Drops the requests recorded for the previous kind, so that the count of 1 below refers
        // to this one.
        fixture.clear();
        // Nothing for 2 s, then as fast as it can: a receive time-out started with the request
        // would end it during the stall, and a second is left for the answer on a busy machine.
        fixture.setReadPace({2000, 0, 10});
        fixture.enqueue(CannedResponse::json(200, R"({"ok":true})"));
        const ApiClient api(session(), ApiClientOptions{1s, 1s});
        EXPECT_EQ(runTask(api.send(kind.request(file))).status, 200);
        ASSERT_EQ(fixture.requests().size(), 1);
        // Searches rather than compares, because a multipart body also has boundaries and part
        // headers around the file's bytes.
        EXPECT_TRUE(fixture.last().body.contains(largeBody()));
    }
}

// The send time-out bounds the whole body from its first byte, however steadily it moves.
TEST_F(ApiFrameTest, TheSendTimeoutBoundsTheWholeBodyWhateverItsProgress) {
    QTemporaryDir dir;
    const QString file = writeLargeFile(dir);
    for (const UploadKind& kind : uploadKinds()) {
        SCOPED_TRACE(kind.name);
        fixture.clear();
        // 8388608 bytes in pieces of 32768 make 256 steps of 10 ms, about 2.6 s in all. The data
        // never stops moving, so a time-out that restarted with each bit of progress would not
        // fire.
        fixture.setReadPace({0, 32 * 1024, 10}); // 3.2 MB/s: more than a second for the body
        fixture.enqueue(CannedResponse::json(200, R"({"ok":true})"));
        const ApiClient api(session(), ApiClientOptions{1s, 5s});
        HttpRequest request = kind.request(file);
        // About 30 of the 256 steps fit in 300 ms, so the limit falls well inside the body. The
        // client's own time-outs, 1 s and 5 s, are both longer and cannot be what ends the request
        // this early.
        request.sendTimeout = 300ms;
        const HttpError e = failureOf(api, request);
        EXPECT_EQ(e.failure(), HttpFailure::Timeout);
        EXPECT_FALSE(e.hasResponse());
        EXPECT_TRUE(fixture.requests().isEmpty()) << "the whole body arrived";
    }
}

namespace {

// TCP_NODELAY of this process's loopback socket from `localPort` to `peerPort`; none when no such
// socket is open.
std::optional<bool> lowDelayOf(quint16 localPort, quint16 peerPort) {
    // Tries the descriptors by number, since the sockets are owned by Qt objects that the test
    // cannot reach. getsockname fails for numbers that are not open or not sockets, and the loop
    // moves on.
    for (int fd = 0; fd < 4096; ++fd) {
        sockaddr_in local{};
        sockaddr_in peer{};
        // The calls overwrite the lengths with the size they filled in, so these are set again for
        // each descriptor.
        socklen_t localLength = sizeof local;
        socklen_t peerLength = sizeof peer;
        // Both ends of the connection live in this process and share the same pair of ports, so
        // the order of the two decides which end matches. The ports are stored in network byte
        // order and need ntohs before the comparison.
        if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &localLength) != 0 ||
            getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peerLength) != 0 ||
            local.sin_family != AF_INET || ntohs(local.sin_port) != localPort ||
            ntohs(peer.sin_port) != peerPort)
            continue;
        int on = 0;
        socklen_t length = sizeof on;
        if (getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &length) != 0)
            return std::nullopt;
        return on != 0;
    }
    return std::nullopt;
}

} // namespace

// Qt writes a body 16 KB at a time and leaves Nagle's algorithm on: each piece after the first
// would wait for the server to acknowledge the one before, which a server still waiting for the
// body delays (40 ms on Linux). Whatever the body, its connection sends without that wait; the
// server's end of it is left as it was.
TEST_F(ApiFrameTest, ABodyOfSeveralPiecesGoesOutWithoutWaitingForAcknowledgements) {
    QTemporaryDir dir;
    const QString file = writeLargeFile(dir);
    for (const UploadKind& kind : uploadKinds()) {
        SCOPED_TRACE(kind.name);
        fixture.clear();
        fixture.enqueue(CannedResponse::json(200, R"({"ok":true})"));
        const ApiClient api(session()); // a connection of its own, kept open while it lives
        EXPECT_EQ(runTask(api.send(kind.request(file))).status, 200);
        ASSERT_EQ(fixture.requests().size(), 1);
        // The client's port is picked by the system for each connection, so the one the server saw
        // is what identifies the socket to look up.
        const quint16 client = fixture.last().clientPort;
        // Compared as an optional: if the connection had already been closed, the result would be
        // none, which equals neither true nor false, and the check would fail.
        EXPECT_EQ(lowDelayOf(client, fixture.port()), true);
        // Swapping the ports selects the server's end of the same connection.
        EXPECT_EQ(lowDelayOf(fixture.port(), client), false);
    }
}

// A 3xx is an answer like any other outside 200-299: never followed, so neither the token nor
// the request goes where it points, and its body is not taken for the answer.
TEST_F(ApiFrameTest, RedirectsAreFailuresAndAreNeverFollowed) {
    // Answers any request with a 200, so a redirect followed to it would look like a success. Its
    // request list has to be empty at the end of the test.
    HttpFixture elsewhere;
    elsewhere.setHandler([](const auto&) { return CannedResponse::json(200, R"({"stolen":true})"); });
    // The same machine under another name: another host as far as any client can tell.
    const QByteArray otherHost = "http://127.0.0.1:" + QByteArray::number(elsewhere.port());
    const ApiClient api(session());
    // Clients commonly turn a POST into a GET for 301, 302 and 303, while 307 and 308 keep the
    // method and the body; none of these may lead to a second request.
    for (const int status : {301, 302, 303, 307, 308}) {
        // A followed redirect to the other host would show up at the second server. One to "/v1/y"
        // would come back to the fixture, where the count of 1 catches it.
        for (const QByteArray& location : {otherHost + "/v1/x", QByteArray("/v1/y")}) {
            SCOPED_TRACE(testing::Message() << status << " to " << location.constData());
            fixture.clear();
            fixture.enqueue(CannedResponse::redirect(status, location));
            HttpRequest request = HttpRequest::post(QStringLiteral("/x"));
            request.jsonBody = R"({"a":1})";
            const HttpError e = failureOf(api, request);
            EXPECT_EQ(e.failure(), HttpFailure::BadResponse);
            EXPECT_EQ(e.status(), status);
            // The redirect's own body is kept in the error, as with other failed statuses.
            EXPECT_EQ(e.body(), R"({"redirected":true})");
            EXPECT_EQ(fixture.requests().size(), 1);
        }
    }
    // Not for requests to other hosts either (presigned storage).
    fixture.enqueue(CannedResponse::redirect(302, otherHost + "/bucket/k"));
    HttpRequest put = HttpRequest::put(fixture.baseUrl() + QStringLiteral("/bucket/k"));
    put.absolute = true;
    put.rawBody = "data";
    EXPECT_EQ(failureOf(api, put).status(), 302);
    EXPECT_TRUE(elsewhere.requests().isEmpty());
}

// Qt sends a request again when its connection closes after the request went out but before an
// answer, on a kept-alive connection and on a fresh one. Requests that may change something are
// sent at most once: the broken connection is the caller's failure to handle.
TEST_F(ApiFrameTest, ARequestThatMayChangeSomethingIsSentAtMostOnce) {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("f.bin"));
    {
        QFile f(file);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("file bytes");
    }
    struct Case {
        const char* name;
        HttpRequest request;
    };
    // Takes a request, applies the edit and returns it, so that each table entry can be written as
    // a single expression.
    auto with = [](HttpRequest r, auto edit) {
        edit(r);
        return r;
    };
    const Case cases[] = {
        {"POST, JSON", with(HttpRequest::post(QStringLiteral("/rooms")),
                            [](HttpRequest& r) { r.jsonBody = R"({"name":"x"})"; })},
        {"POST, empty", HttpRequest::post(QStringLiteral("/join-requests/j/ack"))},
        {"POST, multipart", with(HttpRequest::post(QStringLiteral("/me/avatar")),
                                 [&](HttpRequest& r) {
                                     r.multipart = MultipartFile{
                                         QStringLiteral("file"), file, QStringLiteral("image/png"), {}, {}};
                                 })},
        {"PUT, bytes", with(HttpRequest::put(QStringLiteral("/devices/cold-backup")),
                            [](HttpRequest& r) {
                                r.rawBody = "sealed";
                                r.contentType = "application/octet-stream";
                            })},
        {"PUT, file stream",
         with(HttpRequest::put(QStringLiteral("/bucket/k")), [&](HttpRequest& r) { r.uploadFile = file; })},
        {"PATCH, JSON", with(HttpRequest::patch(QStringLiteral("/me")),
                             [](HttpRequest& r) { r.jsonBody = R"({"bio":"b"})"; })},
        {"DELETE", HttpRequest::del(QStringLiteral("/devices/link-backup"))},
    };
    for (const Case& c : cases) {
        // Each of the 7 requests runs on a used and on a fresh connection, and with both ways of
        // breaking it: 7 x 2 x 2 = 28 runs.
        for (const bool keptAlive : {true, false}) {
            for (const bool reset : {false, true}) {
                SCOPED_TRACE(testing::Message() << c.name << (keptAlive ? ", kept-alive" : ", fresh")
                                                << (reset ? ", reset" : ", closed"));
                // A new server and client for each run, so that the counts of requests and
                // connections start again.
                HttpFixture server;
                Config::overrideHostForTesting(server.hostAndPort());
                // GET has to succeed, because it is what opens the connection for the kept-alive
                // runs; the other methods have their connection broken instead of getting an
                // answer.
                server.setHandler([reset](const RecordedRequest& r) {
                    if (r.method == "GET")
                        return CannedResponse::json(200, "{}");
                    return reset ? CannedResponse::dropped() : CannedResponse::closed();
                });
                const ApiClient api(session());
                if (keptAlive)
                    runTask(api.send(HttpRequest::get(QStringLiteral("/me"))));
                const HttpError e = failureOf(api, c.request);
                EXPECT_EQ(e.failure(), HttpFailure::Connection);
                EXPECT_FALSE(e.hasResponse());
                const QList<RecordedRequest>& arrived = server.requests();
                // In a kept-alive run the GET and the request make 2; on a fresh connection the
                // request is alone. One more would mean that it had been sent again.
                EXPECT_EQ(arrived.size(), keptAlive ? 2 : 1) << "sent more than once";
                // back() needs a non-empty list. The failed count above is already recorded, so
                // the remaining runs can go on.
                if (arrived.isEmpty())
                    continue;
                EXPECT_EQ(arrived.back().method, c.request.method);
                EXPECT_EQ(arrived.back().connection, 1); // on the connection the GET had used
            }
        }
    }
    // The servers made in the loop are gone, and the override still names the address of the last
    // one.
    Config::overrideHostForTesting(fixture.hostAndPort());
}

// The media headers go with media downloads from the API host, and nowhere else: not to
// another host (a media URL may be absolute), not with API calls, not after they were cleared.
TEST_F(ApiFrameTest, MediaHeadersGoOnlyWithMediaDownloadsFromTheApiHost) {
    // The same server under another name is another host.
    const QString otherHost = QStringLiteral("http://127.0.0.1:%1").arg(fixture.port());
    // Has no base URL and no headers of its own, so an authorization header seen on a download can
    // only come from the request.
    HttpClient media(HttpClient::Options{});
    auto download = [&](const QString& path) {
        fixture.enqueue(CannedResponse::bytes(200, "img"));
        const QString url = Config::mediaUrl(path);
        HttpRequest request = HttpRequest::get(url);
        request.absolute = true;
        request.wantBytes = true;
        // The headers are chosen from the final URL, after mediaUrl has resolved the path, because
        // the host decides whether they may go along.
        request.headers = ApiClient::mediaHeadersFor(url);
        EXPECT_EQ(runTask(media.send(request)).body, "img");
        // The lambda returns a copy, so a record kept by the caller is not affected by later
        // downloads.
        return fixture.last();
    };

    EXPECT_FALSE(download(QStringLiteral("/uploads/a.png")).hasHeader("authorization")); // none set yet

    // Static and therefore shared by all clients; it is cleared at the end of this test so that
    // later tests start without it.
    ApiClient::mediaHeaders = {{QStringLiteral("authorization"), QStringLiteral("Bearer media-token")}};
    const RecordedRequest fromApiHost = download(QStringLiteral("/uploads/a.png"));
    EXPECT_EQ(fromApiHost.target, "/uploads/a.png");
    EXPECT_EQ(fromApiHost.header("authorization"), "Bearer media-token");
    EXPECT_EQ(download(fixture.baseUrl() + QStringLiteral("/uploads/b.png")).header("authorization"),
              "Bearer media-token");
    // Each URL differs from the API host in one respect: the host name, the port, or the scheme.
    // Only the choice of headers is checked in this loop; nothing is sent.
    for (const QString& elsewhere :
         {otherHost + QStringLiteral("/uploads/a.png"),
          QStringLiteral("http://localhost:%1/uploads/a.png").arg(quint16(fixture.port() + 1)),
          QStringLiteral("https://") + fixture.hostAndPort() + QStringLiteral("/uploads/a.png")})
        EXPECT_TRUE(ApiClient::mediaHeadersFor(elsewhere).isEmpty()) << elsewhere.toStdString();
    EXPECT_FALSE(download(otherHost + QStringLiteral("/uploads/a.png")).hasHeader("authorization"));

    // API calls carry their own client's authorization only.
    fixture.enqueue(CannedResponse::json(200, "{}"));
    runTask(ApiClient().send(HttpRequest::get(QStringLiteral("/me"))));
    EXPECT_FALSE(fixture.last().hasHeader("authorization"));

    // The presigned-download hook: the API signs the path, and the storage URL it gives is
    // fetched without the media headers.
    const ApiClient api(session());
    // The client is captured by copy, so the hook does not depend on the local variable.
    ApiClient::presignedDownloadHook = [api](QString path) { return api.presignDownload(std::move(path)); };
    fixture.enqueue(
        CannedResponse::json(200, R"({"url":")" + otherHost.toUtf8() + R"(/bucket/a.png?sig=1"})"));
    const std::optional<QString> signedUrl =
        runTask(ApiClient::presignedDownloadHook(QStringLiteral("/uploads/a.png")));
    EXPECT_EQ(fixture.last().target, "/v1/media/presign?url=%2Fuploads%2Fa.png");
    // Signing is an ordinary API call and carries the session's token, not the media token that is
    // set at this point.
    EXPECT_EQ(fixture.last().header("authorization"), "Bearer tok-123");
    ASSERT_TRUE(signedUrl);
    EXPECT_FALSE(download(*signedUrl).hasHeader("authorization"));
    // The hook is static as well and would otherwise keep its copy of the client beyond this test.
    ApiClient::presignedDownloadHook = nullptr;

    ApiClient::mediaHeaders.clear();
    EXPECT_FALSE(download(QStringLiteral("/uploads/a.png")).hasHeader("authorization"));
}

TEST(ApiErrors, ReasonsHaveTheirTextFormsAndSharedInstances) {
    EXPECT_EQ(toString(InviteRejectReason::expired), QStringLiteral("InviteRejectReason.expired"));
    EXPECT_EQ(toString(InviteRejectReason::alreadyPending),
              QStringLiteral("InviteRejectReason.alreadyPending"));
    EXPECT_EQ(toString(InviteRejectReason::full), QStringLiteral("InviteRejectReason.full"));
    // Compares addresses: repeated calls return the same shared object.
    EXPECT_EQ(&InviteRejected::expired(), &InviteRejected::expired());
    EXPECT_EQ(InviteRejected::full().reason(), InviteRejectReason::full);
    EXPECT_EQ(RekeyConflict(QStringLiteral("no_anchor")).code(), QStringLiteral("no_anchor"));
    // One root for every domain failure.
    const Error& root = QuizRequired::instance();
    EXPECT_NE(dynamic_cast<const QuizRequired*>(&root), nullptr);
}

TEST(UrlPath, SegmentsAndUuids) {
    // Dots need no escaping and stay, but with its slashes encoded the text is a single segment
    // and cannot climb out of its place in the path.
    EXPECT_EQ(pathSegment(QStringLiteral("../../admin")), QStringLiteral("..%2F..%2Fadmin"));
    EXPECT_EQ(pathSegment(QStringLiteral("0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11")),
              QStringLiteral("0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11"));
    // Upper-case digits are accepted. The rejected values below are, in order: empty, without
    // hyphens, one digit short, one digit too long, an underscore for a hyphen, a digit outside
    // hex, and path characters at the start.
    EXPECT_TRUE(isCanonicalUuid(QStringLiteral("0B9E6C1E-6F0C-4A57-9D0B-8D6B1F3F2A11")));
    for (const char* bad : {"", "0b9e6c1e6f0c4a579d0b8d6b1f3f2a11", "0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a1",
                            "0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a111", "0b9e6c1e-6f0c-4a57-9d0b_8d6b1f3f2a11",
                            "0b9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a1g", "../9e6c1e-6f0c-4a57-9d0b-8d6b1f3f2a11"})
        EXPECT_FALSE(isCanonicalUuid(QString::fromLatin1(bad))) << bad;
    EXPECT_THROW(requireUuid(QStringLiteral("x")), FormatError);
}

TEST(ApiJson, ReadersRejectMissingAndMistypedValues) {
    HttpResponse notObject;
    // Stands for an answer that carries no JSON value at all.
    notObject.json = QJsonValue(QJsonValue::Undefined);
    EXPECT_THROW(api::bodyObject(notObject), ResponseFormatError);
    const QJsonObject o =
        QJsonDocument::fromJson(R"({"s":"t","n":3,"f":1.5,"b":true,"l":[{},2],"z":null})").object();
    EXPECT_EQ(api::textAt(o, "s"), QStringLiteral("t"));
    EXPECT_EQ(api::integerAt(o, "n"), 3);
    // 1.5 is a number but not a whole one, and it is rejected rather than rounded.
    EXPECT_THROW(api::integerAt(o, "f"), ResponseFormatError);
    EXPECT_THROW(api::textAt(o, "n"), ResponseFormatError);
    EXPECT_THROW(api::flagAt(o, "missing"), ResponseFormatError);
    // For an optional field, null reads as none instead of as a wrong type.
    EXPECT_FALSE(api::optionalTextAt(o, "z"));
    // One element that is not an object, here the 2, rejects the whole list; it is not skipped.
    EXPECT_THROW(api::objectListAt(o, "l"), ResponseFormatError);
    // A missing key throws, while a key that is present with null is returned, so callers can tell
    // the two apart.
    EXPECT_THROW(api::field(o, "missing"), ResponseFormatError);
    EXPECT_TRUE(api::field(o, "z").isNull());
}
