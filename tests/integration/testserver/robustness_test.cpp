// Malformed input of every kind, in bounded numbers: the server refuses it with a JSON error
// (never a 500 and never a crash) and goes on serving.
#include "server_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>
#include <QtEndian>

#include <algorithm>
#include <functional>

namespace zeltavo::test {
namespace {

// Prepares two accounts, two rooms, an invite and a join request under the fixture's default
// limits. Tests send bad input into that world and then use expectServing to show that the server
// still works.
class RobustnessTest : public ServerFixture {
protected:
    // A world with one of everything, so that requests get past their lookups to their bodies.
    void SetUp() override {
        ServerFixture::SetUp();
        owner = std::make_unique<Person>(signUp("Owner"));
        joiner = std::make_unique<Person>(signUp("Joiner"));
        plainRoom = createRoom(*owner, "Open");
        secretRoom = createRoom(*owner, "Secret", "mls10");
        code = createInvite(*owner, secretRoom, 100);
        requestId = joiner->rest.post("/v1/rooms/join", {{"invite_code", code}, {"key_package", "S1A="}})
                        .json.value("join_request")
                        .toObject()
                        .value("id")
                        .toString();
        server().sendEvent(plainRoom, owner->userId, plainText("x"));
    }

    // The server answers a valid request as usual.
    void expectServing() {
        // One REST read and one realtime round trip, so that damage to either side shows, as does
        // the loss of a room.
        const HttpResult r = owner->rest.get("/v1/rooms");
        ASSERT_EQ(r.status, 200);
        QStringList ids;
        for (const QJsonValue& room : r.json.value("rooms").toArray())
            ids.append(room.toObject().value("id").toString());
        EXPECT_TRUE(ids.contains(plainRoom) && ids.contains(secretRoom));
        auto socket = connectSocket(*owner);
        EXPECT_EQ(socket->request("phoenix", "heartbeat").value("status").toString(), "ok");
        EXPECT_TRUE(socket->join(plainRoom));
    }

    struct Endpoint {
        QByteArray method;
        QString path;
        QJsonObject valid; // a body the endpoint accepts (or would, but for state)
    };
    // Built on each call because the paths and bodies contain ids that exist only after SetUp. An
    // entry with an empty valid body takes part in the whole-body test but offers no fields to
    // replace or remove.
    std::vector<Endpoint> endpoints() const {
        const QString r = "/v1/rooms/" + plainRoom;
        const QString s = "/v1/rooms/" + secretRoom;
        const QString j = "/v1/join-requests/" + requestId;
        return {
            {"POST", "/v1/auth/anonymous", {{"nickname", "n"}, {"platform", "macos"}}},
            {"POST", "/v1/auth/link", {{"code", "abcdefgh"}, {"platform", "macos"}}},
            {"POST", "/v1/devices/link-codes", {{"nonce", "bm9uY2U="}, {"signature", "c2ln"}}},
            {"PUT", "/v1/devices/signing-key", {{"public_key", "a2V5"}}},
            {"POST", "/v1/rooms", {{"name", "n"}, {"encryption_mode", "mls10"}}},
            {"PATCH", r, {{"name", "n"}}},
            {"PATCH", r + "/me", {{"muted", true}, {"nickname", "n"}}},
            {"PUT", r + "/pin", {{"seq", 1}}},
            {"POST", r + "/invites", {{"max_uses", 1}, {"ttl_days", 1}, {"has_quiz", true}}},
            {"POST",
             "/v1/rooms/join",
             {{"invite_code", code}, {"key_package", "S1A="}, {"quiz_answer_sealed", "cQ=="}}},
            {"POST",
             "/v1/join-requests/bootstrap",
             {{"key_package", "S1A="}, {"room_ids", QJsonArray{secretRoom}}}},
            {"POST", j + "/reject", {{"reason", "quiz_wrong"}}},
            {"POST",
             j + "/complete",
             {{"welcome", "Vw=="},
              {"commit", QJsonObject{{"client_msg_id", "c"}, {"content", mlsEnvelope("c", "none")}}},
              {"epoch_seq", 0}}},
            {"POST",
             s + "/mls/commits",
             {{"client_msg_id", "c"}, {"content", mlsEnvelope("c", "none")}, {"epoch_seq", 0}}},
            {"POST", j + "/claim", {}},
            {"POST", j + "/ack", {}},
            {"POST", j + "/abandon", {}},
            {"POST", j + "/resolve", {}},
            {"GET", r + "/messages", {}},
            {"POST", "/v1/devices/link-codes/challenge", {}},
            {"PATCH", "/v1/me", {{"nickname", "n"}, {"bio", "b"}}},
            {"PUT", "/v1/me/recovery-email", {{"email", "a@b.org"}}},
            {"POST", "/v1/me/recovery-email/verify", {{"code", "123456"}}},
            {"PATCH", "/v1/devices/me", {{"preview_mode", "off"}}},
            {"POST",
             "/v1/devices/rotate",
             {{"new_public_key", "a2V5"}, {"key_packages", QJsonArray{"S1A="}}}},
            {"POST", "/v1/owner-bindings", {{"binding_id", "x"}, {"signature", "c2ln"}}},
            {"POST", "/v1/approvals/x/grant", {{"signature", "c2ln"}}},
        };
    }

    // Anything below 500 with a JSON-object body; an error names its code.
    static void expectRefusedCleanly(const HttpResult& r, const std::string& what) {
        // Status 0 means no answer and would pass the check below 500, so it is tested first.
        // ASSERT leaves only this helper, and the calling test goes on with its next input.
        ASSERT_NE(r.status, 0) << what << ": no answer";
        EXPECT_LT(r.status, 500) << what;
        EXPECT_TRUE(r.isObject) << what;
        // Success is let through as well, since a damaged value can still be acceptable to some
        // endpoint; only a status of 400 or more must name an error.
        if (r.status >= 400) {
            EXPECT_FALSE(r.error().isEmpty()) << what;
        }
    }

    std::unique_ptr<Person> owner;
    std::unique_ptr<Person> joiner;
    QString plainRoom;
    QString secretRoom;
    QString code;
    QString requestId;
};

TEST_F(RobustnessTest, BodiesThatAreNotJsonObjectsAreRefused) {
    // The explicit length 16 in the last entry keeps what follows the NUL: 7 bytes of object, the
    // NUL itself and 8 bytes of text. Without it the array would end at the NUL and hold just a
    // valid object.
    const QByteArray bodies[] = {
        "",
        "null",
        "[]",
        "{",
        "}",
        "\"text\"",
        "12",
        "true",
        "{\"a\":}",
        "{'single':1}",
        "\xff\xfe\x00\x01",
        QByteArray(5000, '['),
        "{\"name\":\"\\ud800\"}",
        QByteArray("{\"a\":1}\0trailing", 16),
    };
    for (const Endpoint& e : endpoints()) {
        for (const QByteArray& body : bodies) {
            const HttpResult r = owner->rest.send(e.method, e.path, body);
            expectRefusedCleanly(r, e.method.toStdString() + " " + e.path.toStdString() + " <" +
                                        body.left(20).toStdString() + ">");
        }
    }
    expectServing();
}

TEST_F(RobustnessTest, FieldsOfTheWrongKindAreRefused) {
    // Thirteen values that cover each JSON kind and awkward numbers: fractional, negative, far
    // outside 64 bits, and 9007199254740993, which a double rounds to 9007199254740992. Some suit
    // some fields, as true does muted, so a success is not an error here.
    const QJsonValue wrong[] = {
        QJsonValue::Null,
        1.5,
        -1,
        1e300,
        -1e300,
        9007199254740993.0,
        "",
        QString(5000, 'x'),
        QJsonArray{},
        QJsonArray{1, "a"},
        QJsonObject{},
        QJsonObject{{"v", 2}},
        true,
    };
    for (const Endpoint& e : endpoints()) {
        for (auto it = e.valid.begin(); it != e.valid.end(); ++it) {
            for (const QJsonValue& value : wrong) {
                // Only one field of a copy is changed, so the others cannot cause the refusal and
                // the iterator into e.valid stays usable. Two fields make 2 * 13 requests with
                // wrong values and 2 with a field missing.
                QJsonObject body = e.valid;
                body.insert(it.key(), value);
                const HttpResult r = joiner->rest.sendJson(e.method, e.path, body);
                expectRefusedCleanly(r, e.method.toStdString() + " " + e.path.toStdString() + " " +
                                            it.key().toStdString());
            }
            QJsonObject without = e.valid;
            without.remove(it.key());
            expectRefusedCleanly(owner->rest.sendJson(e.method, e.path, without),
                                 e.path.toStdString() + " without " + it.key().toStdString());
        }
    }
    expectServing();
}

TEST_F(RobustnessTest, RandomBytesAndPathsAreRefused) {
    QRandomGenerator random(20240601); // fixed seed: the same inputs every run
    const QStringList paths{"/v1/rooms",
                            "/v1/rooms/join",
                            "/v1/rooms/" + plainRoom + "/pin",
                            "/v1/join-requests/bootstrap",
                            "/v1/rooms/" + plainRoom + "/uploads",
                            "/v1/devices/link-backup"};
    for (int i = 0; i < 60; ++i) {
        // Between 1 and 2047 bytes, since the upper bound is exclusive; the buffer starts
        // uninitialised and the loop fills each byte with 0 to 255.
        QByteArray body(int(random.bounded(1, 2048)), Qt::Uninitialized);
        for (char& c : body)
            c = char(random.bounded(256));
        // i alone chooses path, method and content type, which keeps the run repeatable: i = 3
        // sends a POST to /v1/join-requests/bootstrap labelled multipart.
        const QString path = paths.at(i % paths.size());
        const HttpResult r =
            owner->rest.send(i % 2 ? "POST" : "PUT", path, body,
                             i % 3 ? "application/json" : "multipart/form-data; boundary=\"x\"");
        ASSERT_NE(r.status, 0) << qPrintable(path);
        EXPECT_LT(r.status, 500) << qPrintable(path);
    }
    const char* oddPaths[] = {"/v1/rooms/%00",
                              "/v1/rooms/"
                              "..%2F..%2Fetc",
                              "/v1/users/%ZZ/device-keys",
                              "/uploads/../../etc/passwd",
                              "/uploads/a/b/c",
                              "/v1//rooms",
                              "/v1/rooms/x/messages?after_seq=1e999"};
    // Numbers at the edge of what the server parses, on a room that exists.
    const QString messages = "/v1/rooms/" + plainRoom + "/messages?";
    // The first and third values are the bounds of a signed 64-bit integer. 9223372036854775806
    // together with the largest limit would overflow if the two were added.
    for (const char* query :
         {"after_seq=9223372036854775807", "after_seq=9223372036854775806&limit=9223372036854775807",
          "after_seq=-9223372036854775808", "limit=-1", "after_seq=0&limit=9223372036854775807"}) {
        const HttpResult r = owner->rest.get(messages + query);
        // Stricter than the checks around it: the room exists and the caller owns it, so only a
        // page of messages or a refusal of the number will do, not a 404.
        EXPECT_TRUE(r.status == 200 || r.status == 400) << query << " gave " << r.status;
    }
    for (const char* path : oddPaths) {
        const HttpResult r = owner->rest.get(path);
        EXPECT_NE(r.status, 0) << path;
        EXPECT_LT(r.status, 500) << path;
    }
    expectServing();
}

TEST_F(RobustnessTest, MalformedHttpOnTheWireDoesNotHurtTheServer) {
    // Written to a bare TCP socket, because QNetworkAccessManager would not produce such requests.
    // Among them are a body that stops after 11 of 100 announced bytes, a header value of 40960
    // bytes and 65536 zero bytes.
    const QByteArray requests[] = {
        "GARBAGE\r\n\r\n",
        "GET\r\n\r\n",
        "GET / HTTP/9.9\r\n\r\n",
        "GET /v1/rooms HTTP/1.1\r\nNoColonHere\r\n\r\n",
        "POST /v1/rooms HTTP/1.1\r\nHost: x\r\nContent-Length: -5\r\n\r\n",
        "POST /v1/rooms HTTP/1.1\r\nHost: x\r\nContent-Length: abc\r\n\r\n",
        "POST /v1/rooms HTTP/1.1\r\nHost: x\r\nContent-Length: 99999999999\r\n\r\n",
        "POST /v1/rooms HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\nffffffff\r\n",
        "POST /v1/rooms HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"partial\":",
        "GET /v1/rooms HTTP/1.1\r\nHost: x\r\nX-Big: " + QByteArray(40 << 10, 'a') + "\r\n\r\n",
        QByteArray(1 << 16, '\0'),
        "GET /socket/websocket HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n",
        "GET /v1/rooms HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: "
        "Upgrade\r\nSec-WebSocket-Key: x\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n",
    };
    for (const QByteArray& raw : requests) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server().port());
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        socket.write(raw);
        // Either an answer or a closed connection; neither may take long, nor may a half-sent
        // request hold anything but its own connection.
        waitUntil(
            [&] { return socket.bytesAvailable() > 0 || socket.state() != QAbstractSocket::ConnectedState; },
            std::chrono::milliseconds(500));
        const QByteArray answer = socket.readAll();
        // An empty answer is accepted: the server may have closed the connection, or may still be
        // waiting for the rest of the request. Whatever does come must start with an HTTP status
        // line outside the 5xx range.
        if (!answer.isEmpty()) {
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 ")) << raw.left(40).constData();
            EXPECT_FALSE(answer.startsWith("HTTP/1.1 5")) << raw.left(40).constData();
        }
        socket.abort();
    }
    // The flawed upgrades among the inputs must not be counted as realtime connections.
    EXPECT_EQ(server().realtimeConnectionCount(), 0);
    expectServing();
}

TEST_F(RobustnessTest, MalformedFramesAreDroppedOrRefusedAndTheSocketStaysUp) {
    auto socket = connectSocket(*owner);
    ASSERT_TRUE(socket->join(plainRoom));
    const QString topic = "room:" + plainRoom;
    // Starts with texts that are not frames, then takes a heartbeat and spoils one thing at a
    // time: payload kind, element count, join ref type, ref type. The last five name unknown
    // events or unusual topics.
    const QStringList texts{
        "",
        "x",
        "[]",
        "{}",
        "null",
        "[1,2,3,4,5]",
        "[null,null,null,null,null]",
        "[null,\"1\",\"phoenix\",\"heartbeat\",[]]",
        "[null,\"1\",\"phoenix\",\"heartbeat\"]",
        "[null,\"1\",\"phoenix\",\"heartbeat\",{},\"extra\"]",
        "[1,\"1\",\"phoenix\",\"heartbeat\",{}]",
        "[null,1,\"phoenix\",\"heartbeat\",{}]",
        QString(3000, '['),
        "[null,\"2\",\"phoenix\",\"nonsense\",{}]",
        "[null,\"3\",\"nowhere\",\"phx_join\",{}]",
        "[null,\"4\",\"room:\",\"phx_join\",{}]",
        "[null,\"5\",\"room:../../x\",\"phx_join\",{}]",
        "[null,\"6\",\"" + topic + "\",\"unknown:event\",{}]",
    };
    for (const QString& text : texts)
        socket->sendText(text);
    socket->sendBinary(QByteArray("\x00\x01\x02", 3));

    // Nine values against the five fields of the three pushes make 45 requests, each with one
    // field replaced and the rest left as they were.
    const QJsonValue wrong[] = {QJsonValue::Null, 1.5,           -3,  1e300, "", QString(300, 'c'),
                                QJsonArray{},     QJsonObject{}, true};
    const struct {
        const char* event;
        QJsonObject valid;
    } pushes[] = {
        {"message:send", {{"client_msg_id", "m"}, {"content", plainText("x")}, {"reply_to_seq", 1}}},
        {"message:delete", {{"seq", 1}}},
        {"read:mark", {{"seq", 1}}},
    };
    for (const auto& push : pushes) {
        for (auto it = push.valid.begin(); it != push.valid.end(); ++it) {
            for (const QJsonValue& value : wrong) {
                QJsonObject payload = push.valid;
                payload.insert(it.key(), value);
                const auto reply = socket->reply(socket->push(topic, push.event, payload));
                // Silence is a failure here, unlike for the raw texts above, because each of these
                // frames is well formed and carries a ref. ASSERT also guards the dereference that
                // follows.
                ASSERT_TRUE(reply) << push.event << ' ' << qPrintable(it.key());
                const QString status = reply->value("status").toString();
                // Either status passes, as a replacement may happen to suit its field. What must
                // not appear is the reason internal.
                EXPECT_TRUE(status == "ok" || status == "error") << push.event;
                EXPECT_NE(reply->value("response").toObject().value("reason").toString(), "internal")
                    << push.event;
            }
        }
    }
    QRandomGenerator random(7);
    for (int i = 0; i < 50; ++i) {
        QString text;
        // Texts of 1 to 199 characters, each a printable ASCII code from 32 to 126.
        for (int k = int(random.bounded(1, 200)); k > 0; --k)
            text.append(QChar(char16_t(random.bounded(32, 127))));
        socket->sendText(text);
    }
    // The socket may look open while the server still has frames to read. The heartbeat goes out
    // after them on the same connection, so its reply shows that the connection outlived them.
    EXPECT_TRUE(socket->isOpen());
    EXPECT_EQ(socket->request("phoenix", "heartbeat").value("status").toString(), "ok");
    EXPECT_EQ(socket
                  ->request(topic, "message:send",
                            {{"client_msg_id", newClientMsgId()}, {"content", plainText("still here")}})
                  .value("status")
                  .toString(),
              "ok");
    expectServing();
}

// Runs the server with a frame limit of 4096 bytes and four connections, low enough for a test to
// cross both.
class SmallFrameTest : public ServerFixture {
protected:
    TestServerLimits limits() const override {
        TestServerLimits l;
        l.maxFrame = 4 << 10;
        l.maxConnections = 4;
        return l;
    }
};

TEST_F(SmallFrameTest, AnOversizedFrameCostsOnlyItsOwnSocket) {
    const Person a = signUp("Ada");
    auto greedy = connectSocket(a);
    // 8192 ASCII characters, one byte each in UTF-8, are twice the frame limit.
    greedy->sendText(QString(8 << 10, 'x'));
    EXPECT_TRUE(waitUntil([&] { return !greedy->isOpen(); }));
    auto polite = connectSocket(a);
    EXPECT_EQ(polite->request("phoenix", "heartbeat").value("status").toString(), "ok");
}

TEST_F(SmallFrameTest, OpenConnectionsAreBoundedAndClosedOnesAreGivenBack) {
    const Person a = storyPerson("Ada"); // no REST call: it would keep a connection open
    // Sockets that come and go never use up the bound.
    for (int i = 0; i < 10; ++i) {
        // Ten rounds against a limit of four: were slots not given back, the open at i = 4 would
        // fail.
        RealtimeSocket socket;
        ASSERT_TRUE(socket.open(server().hostAndPort(), a.token.toLatin1())) << i;
        socket.close();
        // The client can see its socket closed before the server has noticed, so the round ends
        // only when the server's own count is back to 0.
        ASSERT_TRUE(waitUntil([&] { return server().realtimeConnectionCount() == 0; }));
    }
    // Nor do upgrades that are refused, for a bad token or on a path that is not the socket's.
    for (int i = 0; i < 6; ++i) {
        // Even rounds use a good token on a REST path, odd ones a bad token on the socket's path.
        // Six refusals are more than the four slots could absorb.
        RealtimeSocket refused;
        EXPECT_FALSE(refused.open(server().hostAndPort(), i % 2 ? QByteArray("bad") : a.token.toLatin1(),
                                  i % 2 ? "/socket/websocket" : "/v1/rooms"));
    }
    std::vector<std::unique_ptr<QTcpSocket>> held;
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<QTcpSocket>());
        held.back()->connectToHost(QHostAddress::LocalHost, server().port());
        ASSERT_TRUE(waitUntil([&] { return held.back()->state() == QAbstractSocket::ConnectedState; }));
    }
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, server().port());
    // connectToHost leaves UnconnectedState straight away, so reaching it again means the attempt
    // has ended. The system may accept the connection before the server closes it, so a brief
    // ConnectedState is no failure.
    EXPECT_TRUE(waitUntil([&] { return extra.state() == QAbstractSocket::UnconnectedState; }))
        << "a fifth connection is turned away";
    held.clear();
    // Destroying the sockets closes them, but the server may learn of it a little later, so the
    // request is repeated until one gets through. Without a token, 401 is the answer that proves
    // it was handled.
    EXPECT_TRUE(waitUntil([&] { return rest().get("/v1/rooms").status == 401; }));
}

// A WebSocket client written out by hand over a plain TCP socket, so that a test can send what
// QWebSocket never would: unmasked frames, and upgrades the server should refuse.
class HandWebSocket {
public:
    struct Frame {
        quint8 opcode = 0;
        QByteArray payload;
    };

    // Sends an upgrade request and answers the status of the server's answer (0 when none came).
    int open(quint16 port, const QByteArray& token, const QByteArray& path = "/socket/websocket",
             const QByteArray& connection = "Upgrade") {
        _socket.connectToHost(QHostAddress::LocalHost, port);
        if (!waitUntil([&] { return _socket.state() == QAbstractSocket::ConnectedState; }))
            return 0;
        QByteArray request = "GET " + path +
                             "?vsn=2.0.0 HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n";
        if (!connection.isEmpty())
            request += "Connection: " + connection + "\r\n";
        if (!token.isEmpty())
            request += "x-zeltavo-token: " + token + "\r\n";
        _socket.write(request + "\r\n");
        waitUntil([&] { return pull().contains("\r\n\r\n") || !isOpen(); });
        const qsizetype end = _in.indexOf("\r\n\r\n");
        if (end < 0)
            return 0;
        answer = _in.left(end + 4);
        // What follows the head stays in _in: it is the start of the frames after a 101, or of the
        // body after a refusal.
        _in.remove(0, end + 4);
        // The prefix is 9 characters long, so "HTTP/1.1 101" gives 101 from positions 9 to 11.
        return answer.startsWith("HTTP/1.1 ") ? answer.mid(9, 3).toInt() : 0;
    }

    static QByteArray frame(const QByteArray& payload, bool masked, quint8 opcode = 0x1, bool final = true) {
        // The first byte holds the FIN bit and the opcode: 0x81 for a whole text frame, 0x01 for
        // the first piece of a fragmented one, 0x80 for its last.
        QByteArray out(1, char((final ? 0x80 : 0) | opcode));
        const char maskBit = masked ? char(0x80) : char(0);
        if (payload.size() < 126) {
            out += char(maskBit | char(payload.size()));
        } else {
            // The marker 126 announces a 16-bit big-endian length: 300 becomes the bytes 0x01
            // 0x2c. A payload must not exceed 65535 bytes, as the 64-bit form is not written here.
            out += char(maskBit | 126);
            out += char(payload.size() >> 8);
            out += char(payload.size() & 0xff);
        }
        if (!masked)
            return out + payload;
        // Masking XORs the payload with a 4-byte key that is sent in front of it. Any key will do,
        // and a fixed one keeps the bytes the same in each run.
        const QByteArray key("\x1f\x2e\x3d\x4c", 4);
        out += key;
        for (qsizetype i = 0; i < payload.size(); ++i)
            out += char(payload.at(i) ^ key.at(i % 4));
        return out;
    }
    static QByteArray heartbeat(const QString& ref) {
        const QJsonArray f{QJsonValue::Null, ref, "phoenix", "heartbeat", QJsonObject{}};
        return QJsonDocument(f).toJson(QJsonDocument::Compact);
    }

    void send(const QByteArray& bytes) { _socket.write(bytes); }
    bool isOpen() const { return _socket.state() == QAbstractSocket::ConnectedState; }

    // Every frame the server has sent, waiting until `done` holds or the connection ends.
    QList<Frame> framesUntil(const std::function<bool(const QList<Frame>&)>& done) {
        waitUntil([&] {
            pull();
            while (parseOne()) {
            }
            return done(_frames) || !isOpen();
        });
        // Reads once more after the wait, so that bytes which arrived as the connection ended,
        // such as a close frame, are included. The list holds the frames since open, not just
        // those of this call.
        pull();
        while (parseOne()) {
        }
        return _frames;
    }
    // Whether the server closed the connection (after a close frame with `code`).
    bool closedWith(quint16 code) {
        // A condition that stays false makes this wait for the connection to end, collecting what
        // was sent before that.
        const QList<Frame> frames = framesUntil([](const QList<Frame>&) { return false; });
        // The close frame, opcode 0x8, has to come last, and its payload begins with a two-byte
        // big-endian code: 1002 is 0x03 0xea. isOpen is checked as well because the wait may
        // simply have run out.
        if (frames.isEmpty() || frames.last().opcode != 0x8 || frames.last().payload.size() < 2)
            return false;
        return qFromBigEndian<quint16>(frames.last().payload.constData()) == code && !isOpen();
    }
    static bool repliedTo(const QList<Frame>& frames, const QString& ref) {
        for (const Frame& f : frames) {
            const QJsonArray a = QJsonDocument::fromJson(f.payload).array();
            if (f.opcode == 0x1 && a.at(1).toString() == ref &&
                a.at(3).toString() == QLatin1String("phx_reply"))
                return true;
        }
        return false;
    }

    // The body of a refusal, as long as its head says.
    QByteArray body() {
        const qsizetype at = answer.toLower().indexOf("content-length:");
        // 15 is the length of "content-length:", so the number is what lies between there and the
        // end of the line. Without that header the length is 0 and the result is empty.
        const qsizetype length =
            at < 0 ? 0 : answer.mid(at + 15, answer.indexOf('\r', at) - at - 15).trimmed().toLongLong();
        waitUntil([&] { return pull().size() >= length || !isOpen(); });
        return _in.left(length);
    }

    QByteArray answer; // the server's answer to the upgrade, head only

private:
    const QByteArray& pull() {
        _in += _socket.readAll();
        return _in;
    }
    // Server frames are never masked and stay short here.
    bool parseOne() {
        // Until a frame is complete nothing is removed from _in, so a later call can try again
        // from the same first byte.
        if (_in.size() < 2)
            return false;
        qsizetype at = 2;
        // The low seven bits are the length itself up to 125. With 126 the next two bytes hold it
        // and the payload starts at 4: 0x7e 0x01 0x2c means 300 bytes, and the frame is whole once
        // 304 are there.
        qsizetype length = quint8(_in.at(1)) & 0x7f;
        if (length == 126) {
            if (_in.size() < 4)
                return false;
            length = qFromBigEndian<quint16>(_in.constData() + 2);
            at = 4;
        }
        if (_in.size() < at + length)
            return false;
        _frames.append({quint8(_in.at(0) & 0x0f), _in.mid(at, length)});
        _in.remove(0, at + length);
        return true;
    }

    QTcpSocket _socket;
    QByteArray _in;
    QList<Frame> _frames;
};

TEST_F(RobustnessTest, RefusedUpgradesAreAnsweredNotUpgraded) {
    const QByteArray token = owner->token.toLatin1();
    // Each case names the status, the error code and whether the connection must close. In the
    // last case a close is not required, so it is not waited for.
    const struct {
        const char* what;
        QByteArray token;
        QByteArray path;
        QByteArray connection;
        int status;
        QString error;
        bool closes;
    } cases[] = {
        {"a token of no device", "not-a-token", "/socket/websocket", "Upgrade", 401, "unauthorized", true},
        {"no token", "", "/socket/websocket", "keep-alive, Upgrade", 401, "unauthorized", true},
        {"a REST path", token, "/v1/rooms", "Upgrade", 404, "not_found", true},
        {"an unknown path", token, "/nowhere", "Upgrade", 404, "not_found", true},
        // Not an upgrade for the HTTP layer, which must then answer rather than leave it hanging.
        {"no Connection: upgrade", token, "/socket/websocket", "", 400, "upgrade_required", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        HandWebSocket ws;
        ASSERT_EQ(ws.open(server().port(), c.token, c.path, c.connection), c.status) << ws.answer.constData();
        const QByteArray body = ws.body();
        EXPECT_EQ(QJsonDocument::fromJson(body).object().value("error").toString(), c.error)
            << body.constData();
        if (c.closes) {
            EXPECT_TRUE(waitUntil([&] { return !ws.isOpen(); }));
        }
    }
    EXPECT_EQ(server().realtimeConnectionCount(), 0);
    HandWebSocket good;
    // The counterpart to the refusals: the same client with a good token is upgraded and answered,
    // so the refusals are not due to its handshake.
    ASSERT_EQ(good.open(server().port(), token), 101);
    good.send(HandWebSocket::frame(HandWebSocket::heartbeat("1"), true));
    EXPECT_TRUE(HandWebSocket::repliedTo(
        good.framesUntil([](const auto& f) { return HandWebSocket::repliedTo(f, "1"); }), "1"));
    expectServing();
}

// A client must mask every frame; the server closes at the first that is not, with 1002, and
// acts on nothing from it on. Frames before it are served.
TEST_F(RobustnessTest, AnUnmaskedFrameClosesTheSocketWithAProtocolError) {
    using W = HandWebSocket;
    const QByteArray ping("ping");
    // Frames are joined into one byte string so that the server can receive them together. In the
    // second case 3 is masked yet must stay unanswered, because it comes after the unmasked 2. The
    // continuation case cuts the heartbeat after its first 5 bytes and leaves only the second
    // piece unmasked. The 300 spaces are legal before JSON and push the length into its 16-bit
    // form.
    const struct {
        const char* what;
        QByteArray bytes;
        QStringList answered; // heartbeat refs that get their reply
        QStringList ignored;
    } cases[] = {
        {"an unmasked text frame", W::frame(W::heartbeat("1"), false), {}, {"1"}},
        {"unmasked after masked, in one write",
         W::frame(W::heartbeat("1"), true) + W::frame(W::heartbeat("2"), false) +
             W::frame(W::heartbeat("3"), true),
         {"1"},
         {"2", "3"}},
        {"an unmasked ping", W::frame(ping, false, 0x9) + W::frame(W::heartbeat("1"), true), {}, {"1"}},
        {"an unmasked continuation",
         W::frame(W::heartbeat("1").left(5), true, 0x1, false) +
             W::frame(W::heartbeat("1").mid(5), false, 0x0),
         {},
         {"1"}},
        {"an unmasked frame with a 16-bit length",
         W::frame(W::heartbeat("1"), true) + W::frame(QByteArray(300, ' ') + W::heartbeat("2"), false),
         {"1"},
         {"2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        W ws;
        ASSERT_EQ(ws.open(server().port(), owner->token.toLatin1()), 101);
        ws.send(c.bytes);
        EXPECT_TRUE(ws.closedWith(1002));
        // The connection has ended by now, so this returns the collected frames without a further
        // wait.
        const QList<W::Frame> frames = ws.framesUntil([](const auto&) { return false; });
        for (const QString& ref : c.answered)
            EXPECT_TRUE(W::repliedTo(frames, ref)) << qPrintable(ref);
        for (const QString& ref : c.ignored)
            EXPECT_FALSE(W::repliedTo(frames, ref)) << qPrintable(ref);
    }
    ASSERT_TRUE(waitUntil([&] { return server().realtimeConnectionCount() == 0; }));

    // Masked frames of every shape are served as usual.
    W ws;
    ASSERT_EQ(ws.open(server().port(), owner->token.toLatin1()), 101);
    // 70000 spaces and a 35-byte heartbeat exceed what frame can encode at once, so they go as
    // 60000 bytes without FIN and a final continuation of 10035. The server has to join the two
    // before the JSON is complete.
    const QByteArray padded = QByteArray(70'000, ' ') + W::heartbeat("2");
    ws.send(W::frame(W::heartbeat("1"), true) + W::frame(ping, true, 0x9));
    ws.send(W::frame(padded.left(60'000), true, 0x1, false));
    ws.send(W::frame(padded.mid(60'000), true, 0x0));
    const QList<W::Frame> frames = ws.framesUntil([](const auto& f) { return W::repliedTo(f, "2"); });
    EXPECT_TRUE(W::repliedTo(frames, "1"));
    EXPECT_TRUE(W::repliedTo(frames, "2"));
    // 0xA is a pong, which must bring back the payload of the ping.
    EXPECT_TRUE(std::any_of(frames.begin(), frames.end(),
                            [&](const W::Frame& f) { return f.opcode == 0xA && f.payload == ping; }));
    EXPECT_TRUE(ws.isOpen());
    expectServing();
}

class IdleTimeoutTest : public ServerFixture {
protected:
    // The tests measure their waits in this unit: idle * 2 / 3 is 1000 ms, 2 * idle is 3 s and 4 *
    // idle is 6 s.
    static constexpr std::chrono::milliseconds idle{1500};
    TestServerLimits limits() const override {
        TestServerLimits l;
        l.maxConnections = 4;
        l.idleTimeout = idle;
        return l;
    }
};

// Connections that never complete a request would otherwise hold every slot for as long as they
// stay open.
TEST_F(IdleTimeoutTest, ConnectionsThatCompleteNoRequestAreClosedAndGiveTheirSlotBack) {
    const Person a = storyPerson("Ada"); // no REST call: it would keep a connection open
    // Four connections for four slots: two silent ones, one whose head lacks the closing blank
    // line, and one that sends 8 of 100 announced body bytes.
    const QByteArray held[] = {
        "",
        "",
        "GET /v1/rooms HTTP/1.1\r\nHost: x\r\n",
        "POST /v1/rooms HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\n{\"name\":",
    };
    std::vector<std::unique_ptr<QTcpSocket>> sockets;
    for (const QByteArray& bytes : held) {
        sockets.push_back(std::make_unique<QTcpSocket>());
        sockets.back()->connectToHost(QHostAddress::LocalHost, server().port());
        ASSERT_TRUE(waitUntil([&] { return sockets.back()->state() == QAbstractSocket::ConnectedState; }));
        sockets.back()->write(bytes);
    }
    QTcpSocket extra;
    extra.connectToHost(QHostAddress::LocalHost, server().port());
    // Being turned away here shows that the slots are full; without that, the success at the end
    // would prove little.
    ASSERT_TRUE(waitUntil([&] { return extra.state() == QAbstractSocket::UnconnectedState; }))
        << "every slot is taken";

    for (size_t i = 0; i < sockets.size(); ++i)
        EXPECT_TRUE(
            waitUntil([&] { return sockets[i]->state() == QAbstractSocket::UnconnectedState; }, 4 * idle))
            << "connection " << i << " is still open";
    // This request needs a slot itself, so it succeeds only if one was given back.
    EXPECT_EQ(a.rest.get("/v1/rooms").status, 200);
}

// A request that begins late in a pause has a time-out of its own to complete in, not what is
// left of the pause.
TEST_F(IdleTimeoutTest, ARequestBegunLateInThePauseIsAnswered) {
    const Person a = storyPerson("Ada");
    QTcpSocket http;
    http.connectToHost(QHostAddress::LocalHost, server().port());
    ASSERT_TRUE(waitUntil([&] { return http.state() == QAbstractSocket::ConnectedState; }));
    const auto pause = [](std::chrono::milliseconds span) { waitUntil([] { return false; }, span); };
    // 1000 ms of silence, then 1000 ms in the middle of a request: 2000 ms since connecting, past
    // the 1500 ms limit, but only 1000 ms since the request began.
    pause(idle * 2 / 3);
    http.write("GET /v1/rooms HTTP/1.1\r\nHost: x\r\n");
    pause(idle * 2 / 3); // past the pause's end, within the request's own time-out
    ASSERT_EQ(http.state(), QAbstractSocket::ConnectedState);
    // The blank line at the end completes the head, and with it the GET.
    http.write("Authorization: Bearer " + a.token.toLatin1() + "\r\n\r\n");
    QByteArray answer;
    EXPECT_TRUE(waitUntil([&] {
        answer += http.readAll();
        return answer.contains("HTTP/1.1 200");
    })) << answer.toStdString();
}

TEST_F(IdleTimeoutTest, AnsweredRequestsAndWebSocketsAreNotCutOff) {
    const Person a = storyPerson("Ada");
    auto socket = connectSocket(a);
    QTcpSocket http;
    http.connectToHost(QHostAddress::LocalHost, server().port());
    ASSERT_TRUE(waitUntil([&] { return http.state() == QAbstractSocket::ConnectedState; }));
    const QByteArray request =
        "GET /v1/rooms HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer " + a.token.toLatin1() + "\r\n\r\n";
    // Grows over the rounds, so round i expects i + 1 status lines: 1, 2, then 3.
    QByteArray answers;
    // Requests on one kept-alive connection, each well within the time-out of the last answer.
    for (int i = 0; i < 3; ++i) {
        http.write(request);
        ASSERT_TRUE(waitUntil([&] {
            answers += http.readAll();
            return answers.count("HTTP/1.1 200") == i + 1;
        })) << i;
    }
    // Several time-outs pass: the WebSocket stays up; the idle HTTP connection is closed.
    EXPECT_TRUE(waitUntil([&] { return http.state() == QAbstractSocket::UnconnectedState; }, 4 * idle));
    // Here the wait is meant to fail: for 3 seconds the socket must not close. The heartbeat
    // afterwards shows that the server's end is alive as well.
    EXPECT_FALSE(waitUntil([&] { return !socket->isOpen(); }, 2 * idle));
    EXPECT_EQ(socket->request("phoenix", "heartbeat").value("status").toString(), "ok");
}

// Every request is heard, whatever its path or token and whether it is answered with a 404 or a
// 401: a test can show that an address named in a message was never fetched.
TEST_F(RobustnessTest, EveryRequestOnAnyPathIsHeard) {
    // SetUp has already made requests of its own, which would otherwise head the list.
    server().clearRequestsHeard();
    EXPECT_EQ(rest().get("/probe/nick.png?who=me").status, 404);
    EXPECT_EQ(rest("not-a-token").get("/v1/rooms").status, 401);
    EXPECT_EQ(owner->rest.get("/v1/rooms").status, 200);
    EXPECT_EQ(rest().send("POST", "/uploads/x/y.png", QByteArray("{}")).status, 404);
    QStringList heard;
    for (const TestServer::HeardRequest& request : server().requestsHeard())
        heard << QString::fromLatin1(request.method + ' ' + request.target);
    // The list keeps arrival order and the query string. GET /v1/rooms stands there twice, once
    // for the 401 and once for the owner's 200.
    EXPECT_EQ(heard, (QStringList{"GET /probe/nick.png?who=me", "GET /v1/rooms", "GET /v1/rooms",
                                  "POST /uploads/x/y.png"}));
    server().clearRequestsHeard();
    EXPECT_TRUE(server().requestsHeard().isEmpty());
}

} // namespace
} // namespace zeltavo::test
