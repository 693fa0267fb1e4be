// Malformed input of every kind, in bounded numbers: the server refuses it with a JSON error
// (never a 500 and never a crash) and goes on serving.
#include "server_fixture.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRandomGenerator>
#include <QTcpSocket>

namespace zeltavo::test {
namespace {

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
                        .json.value("join_request").toObject().value("id").toString();
        server().sendEvent(plainRoom, owner->userId, plainText("x"));
    }

    // The server answers a valid request as usual.
    void expectServing() {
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
            {"POST", "/v1/rooms/join", {{"invite_code", code}, {"key_package", "S1A="}, {"quiz_answer_sealed", "cQ=="}}},
            {"POST", "/v1/join-requests/bootstrap", {{"key_package", "S1A="}, {"room_ids", QJsonArray{secretRoom}}}},
            {"POST", j + "/reject", {{"reason", "quiz_wrong"}}},
            {"POST", j + "/complete", {{"welcome", "Vw=="}, {"commit", QJsonObject{{"client_msg_id", "c"}, {"content", mlsEnvelope("c", "none")}}}, {"epoch_seq", 0}}},
            {"POST", s + "/mls/commits", {{"client_msg_id", "c"}, {"content", mlsEnvelope("c", "none")}, {"epoch_seq", 0}}},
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
            {"POST", "/v1/devices/rotate", {{"new_public_key", "a2V5"}, {"key_packages", QJsonArray{"S1A="}}}},
            {"POST", "/v1/owner-bindings", {{"binding_id", "x"}, {"signature", "c2ln"}}},
            {"POST", "/v1/approvals/x/grant", {{"signature", "c2ln"}}},
        };
    }

    // Anything below 500 with a JSON-object body; an error names its code.
    static void expectRefusedCleanly(const HttpResult& r, const std::string& what) {
        ASSERT_NE(r.status, 0) << what << ": no answer";
        EXPECT_LT(r.status, 500) << what;
        EXPECT_TRUE(r.isObject) << what;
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
    const QByteArray bodies[] = {
        "", "null", "[]", "{", "}", "\"text\"", "12", "true", "{\"a\":}", "{'single':1}",
        "\xff\xfe\x00\x01", QByteArray(5000, '['), "{\"name\":\"\\ud800\"}", QByteArray("{\"a\":1}\0trailing", 16),
    };
    for (const Endpoint& e : endpoints()) {
        for (const QByteArray& body : bodies) {
            const HttpResult r = owner->rest.send(e.method, e.path, body);
            expectRefusedCleanly(r, e.method.toStdString() + " " + e.path.toStdString() + " <" + body.left(20).toStdString() + ">");
        }
    }
    expectServing();
}

TEST_F(RobustnessTest, FieldsOfTheWrongKindAreRefused) {
    const QJsonValue wrong[] = {
        QJsonValue::Null, 1.5, -1, 1e300, -1e300, 9007199254740993.0, "", QString(5000, 'x'),
        QJsonArray{}, QJsonArray{1, "a"}, QJsonObject{}, QJsonObject{{"v", 2}}, true,
    };
    for (const Endpoint& e : endpoints()) {
        for (auto it = e.valid.begin(); it != e.valid.end(); ++it) {
            for (const QJsonValue& value : wrong) {
                QJsonObject body = e.valid;
                body.insert(it.key(), value);
                const HttpResult r = joiner->rest.sendJson(e.method, e.path, body);
                expectRefusedCleanly(r, e.method.toStdString() + " " + e.path.toStdString() + " " + it.key().toStdString());
            }
            QJsonObject without = e.valid;
            without.remove(it.key());
            expectRefusedCleanly(owner->rest.sendJson(e.method, e.path, without), e.path.toStdString() + " without " + it.key().toStdString());
        }
    }
    expectServing();
}

TEST_F(RobustnessTest, RandomBytesAndPathsAreRefused) {
    QRandomGenerator random(20240601); // fixed seed: the same inputs every run
    const QStringList paths{"/v1/rooms", "/v1/rooms/join", "/v1/rooms/" + plainRoom + "/pin", "/v1/join-requests/bootstrap",
                            "/v1/rooms/" + plainRoom + "/uploads", "/v1/devices/link-backup"};
    for (int i = 0; i < 60; ++i) {
        QByteArray body(int(random.bounded(1, 2048)), Qt::Uninitialized);
        for (char& c : body)
            c = char(random.bounded(256));
        const QString path = paths.at(i % paths.size());
        const HttpResult r = owner->rest.send(i % 2 ? "POST" : "PUT", path, body,
                                              i % 3 ? "application/json" : "multipart/form-data; boundary=\"x\"");
        ASSERT_NE(r.status, 0) << qPrintable(path);
        EXPECT_LT(r.status, 500) << qPrintable(path);
    }
    const char* oddPaths[] = {"/v1/rooms/%00", "/v1/rooms/" "..%2F..%2Fetc", "/v1/users/%ZZ/device-keys",
                              "/uploads/../../etc/passwd", "/uploads/a/b/c", "/v1//rooms", "/v1/rooms/x/messages?after_seq=1e999"};
    // Numbers at the edge of what the server parses, on a room that exists.
    const QString messages = "/v1/rooms/" + plainRoom + "/messages?";
    for (const char* query : {"after_seq=9223372036854775807", "after_seq=9223372036854775806&limit=9223372036854775807",
                              "after_seq=-9223372036854775808", "limit=-1", "after_seq=0&limit=9223372036854775807"}) {
        const HttpResult r = owner->rest.get(messages + query);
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
        "GET /v1/rooms HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: x\r\n"
        "Sec-WebSocket-Version: 13\r\n\r\n",
    };
    for (const QByteArray& raw : requests) {
        QTcpSocket socket;
        socket.connectToHost(QHostAddress::LocalHost, server().port());
        ASSERT_TRUE(waitUntil([&] { return socket.state() == QAbstractSocket::ConnectedState; }));
        socket.write(raw);
        // Either an answer or a closed connection; neither may take long, nor may a half-sent
        // request hold anything but its own connection.
        waitUntil([&] { return socket.bytesAvailable() > 0 || socket.state() != QAbstractSocket::ConnectedState; },
                  std::chrono::milliseconds(500));
        const QByteArray answer = socket.readAll();
        if (!answer.isEmpty()) {
            EXPECT_TRUE(answer.startsWith("HTTP/1.1 ")) << raw.left(40).constData();
            EXPECT_FALSE(answer.startsWith("HTTP/1.1 5")) << raw.left(40).constData();
        }
        socket.abort();
    }
    EXPECT_EQ(server().realtimeConnectionCount(), 0);
    expectServing();
}

TEST_F(RobustnessTest, MalformedFramesAreDroppedOrRefusedAndTheSocketStaysUp) {
    auto socket = connectSocket(*owner);
    ASSERT_TRUE(socket->join(plainRoom));
    const QString topic = "room:" + plainRoom;
    const QStringList texts{
        "", "x", "[]", "{}", "null", "[1,2,3,4,5]", "[null,null,null,null,null]",
        "[null,\"1\",\"phoenix\",\"heartbeat\",[]]", "[null,\"1\",\"phoenix\",\"heartbeat\"]",
        "[null,\"1\",\"phoenix\",\"heartbeat\",{},\"extra\"]", "[1,\"1\",\"phoenix\",\"heartbeat\",{}]",
        "[null,1,\"phoenix\",\"heartbeat\",{}]", QString(3000, '['),
        "[null,\"2\",\"phoenix\",\"nonsense\",{}]", "[null,\"3\",\"nowhere\",\"phx_join\",{}]",
        "[null,\"4\",\"room:\",\"phx_join\",{}]", "[null,\"5\",\"room:../../x\",\"phx_join\",{}]",
        "[null,\"6\",\"" + topic + "\",\"unknown:event\",{}]",
    };
    for (const QString& text : texts)
        socket->sendText(text);
    socket->sendBinary(QByteArray("\x00\x01\x02", 3));

    const QJsonValue wrong[] = {QJsonValue::Null, 1.5, -3, 1e300, "", QString(300, 'c'), QJsonArray{}, QJsonObject{}, true};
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
                ASSERT_TRUE(reply) << push.event << ' ' << qPrintable(it.key());
                const QString status = reply->value("status").toString();
                EXPECT_TRUE(status == "ok" || status == "error") << push.event;
                EXPECT_NE(reply->value("response").toObject().value("reason").toString(), "internal") << push.event;
            }
        }
    }
    QRandomGenerator random(7);
    for (int i = 0; i < 50; ++i) {
        QString text;
        for (int k = int(random.bounded(1, 200)); k > 0; --k)
            text.append(QChar(char16_t(random.bounded(32, 127))));
        socket->sendText(text);
    }
    EXPECT_TRUE(socket->isOpen());
    EXPECT_EQ(socket->request("phoenix", "heartbeat").value("status").toString(), "ok");
    EXPECT_EQ(socket->request(topic, "message:send", {{"client_msg_id", newClientMsgId()}, {"content", plainText("still here")}})
                  .value("status").toString(), "ok");
    expectServing();
}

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
    greedy->sendText(QString(8 << 10, 'x'));
    EXPECT_TRUE(waitUntil([&] { return !greedy->isOpen(); }));
    auto polite = connectSocket(a);
    EXPECT_EQ(polite->request("phoenix", "heartbeat").value("status").toString(), "ok");
}

TEST_F(SmallFrameTest, OpenConnectionsAreBoundedAndClosedOnesAreGivenBack) {
    const Person a = storyPerson("Ada"); // no REST call: it would keep a connection open
    // Sockets that come and go never use up the bound.
    for (int i = 0; i < 10; ++i) {
        RealtimeSocket socket;
        ASSERT_TRUE(socket.open(server().hostAndPort(), a.token.toLatin1())) << i;
        socket.close();
        ASSERT_TRUE(waitUntil([&] { return server().realtimeConnectionCount() == 0; }));
    }
    // Nor do upgrades that are refused, for a bad token or on a path that is not the socket's.
    for (int i = 0; i < 6; ++i) {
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
    EXPECT_TRUE(waitUntil([&] { return extra.state() == QAbstractSocket::UnconnectedState; }))
        << "a fifth connection is turned away";
    held.clear();
    EXPECT_TRUE(waitUntil([&] { return rest().get("/v1/rooms").status == 401; }));
}

} // namespace
} // namespace zeltavo::test
