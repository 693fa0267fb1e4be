// An outage of the server: stop() cuts every connection and closes the port, the state stays,
// and the server comes back on the same port at once, so clients reconnect to the address they had.
#include "server_fixture.h"

#include <QJsonArray>
#include <QTcpSocket>

namespace zeltavo::test {
namespace {

class OutageTest : public ServerFixture {
protected:
    // Idle connections are not closed by the server on its own while a test looks at them.
    TestServerLimits limits() const override {
        TestServerLimits l;
        l.idleTimeout = std::chrono::minutes(5);
        return l;
    }
    // A raw HTTP connection, to see it cut from the client's side.
    std::unique_ptr<QTcpSocket> rawConnection() {
        auto socket = std::make_unique<QTcpSocket>();
        socket->connectToHost(QHostAddress::LocalHost, server().port());
        EXPECT_TRUE(socket->waitForConnected(5000));
        return socket;
    }
    static bool cut(const QTcpSocket& socket) { return socket.state() == QAbstractSocket::UnconnectedState; }
};

TEST_F(OutageTest, StopCutsEveryConnectionAndRestartServesTheSameStateOnTheSamePort) {
    const Person ada = signUp("Ada");
    const QString roomId = createRoom(ada, "Garden");
    auto socket = connectSocket(ada);
    ASSERT_TRUE(socket->join(roomId));
    const QJsonObject sent =
        socket->request("room:" + roomId, "message:send",
                        {{"client_msg_id", newClientMsgId()}, {"content", plainText("one")}});
    ASSERT_EQ(sent.value("status").toString(), "ok");

    // One connection kept alive after its answer, one in the middle of a request.
    auto idle = rawConnection();
    idle->write("GET /v1/rooms HTTP/1.1\r\nHost: localhost\r\nAuthorization: Bearer " + ada.token.toLatin1() +
                "\r\n\r\n");
    ASSERT_TRUE(waitUntil([&] { return idle->bytesAvailable() > 0; }));
    auto halfway = rawConnection();
    halfway->write("POST /v1/rooms HTTP/1.1\r\nHost: localhost\r\nContent-Length: 100\r\n\r\n{\"na");
    ASSERT_TRUE(halfway->waitForBytesWritten(5000));

    const quint16 port = server().port();
    server().stop();
    EXPECT_FALSE(server().listening());
    // Cut at once, not by some time-out of the server's own.
    waitUntil([&] { return !socket->isOpen() && cut(*idle) && cut(*halfway); }, std::chrono::seconds(2));
    EXPECT_FALSE(socket->isOpen()) << "the WebSocket";
    EXPECT_TRUE(cut(*idle)) << "the kept-alive connection";
    EXPECT_TRUE(cut(*halfway)) << "the connection mid-request";
    EXPECT_TRUE(waitUntil([&] { return server().realtimeConnectionCount() == 0; }));
    EXPECT_EQ(ada.rest.get("/v1/rooms").status, 0) << "nothing listens";
    QTcpSocket refused;
    refused.connectToHost(QHostAddress::LocalHost, port);
    EXPECT_FALSE(refused.waitForConnected(2000));

    // Back at once on the same port, with everything it had.
    ASSERT_TRUE(server().restart());
    EXPECT_EQ(server().port(), port);
    EXPECT_TRUE(server().listening());
    const HttpResult rooms = ada.rest.get("/v1/rooms");
    ASSERT_EQ(rooms.status, 200) << "the token is still known";
    const QJsonArray listed = rooms.json.value("rooms").toArray();
    ASSERT_EQ(listed.size(), 1);
    EXPECT_EQ(listed[0].toObject().value("last_seq").toInt(), 1);

    auto again = connectSocket(ada);
    ASSERT_TRUE(again->join(roomId));
    const QJsonObject next =
        again->request("room:" + roomId, "message:send",
                       {{"client_msg_id", newClientMsgId()}, {"content", plainText("two")}});
    ASSERT_EQ(next.value("status").toString(), "ok");
    EXPECT_EQ(next.value("response").toObject().value("seq").toInt(), 2) << "the sequence goes on";
    // A message resent after the outage (its answer was lost) is still the first copy.
    const QJsonObject resent =
        again->request("room:" + roomId, "message:send",
                       {{"client_msg_id", sent.value("response").toObject().value("client_msg_id")},
                        {"content", plainText("one")}});
    EXPECT_EQ(resent.value("response").toObject().value("seq").toInt(), 1);
    EXPECT_EQ(server().lastSeq(roomId), 2);
}

TEST_F(OutageTest, ServerSurvivesRepeatedOutagesAndListsStoredMessagesInOrder) {
    const Person ada = signUp("Ada");
    const QString roomId = createRoom(ada, "Garden");
    const quint16 port = server().port();
    for (int round = 1; round <= 3; ++round) {
        auto socket = connectSocket(ada);
        ASSERT_TRUE(socket->join(roomId));
        ASSERT_EQ(socket
                      ->request("room:" + roomId, "message:send",
                                {{"client_msg_id", QStringLiteral("cm-%1").arg(round)},
                                 {"content", plainText(QStringLiteral("round %1").arg(round))}})
                      .value("status")
                      .toString(),
                  "ok");
        server().stop();
        EXPECT_TRUE(waitUntil([&] { return !socket->isOpen(); }));
        ASSERT_TRUE(server().restart()) << "round " << round;
        EXPECT_EQ(server().port(), port);
    }
    const QList<QJsonObject> stored = server().storedMessages(roomId);
    ASSERT_EQ(stored.size(), 3);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(stored[i].value("seq").toInt(), i + 1);
        EXPECT_EQ(stored[i].value("client_msg_id").toString(), QStringLiteral("cm-%1").arg(i + 1));
        EXPECT_EQ(stored[i].value("content").toObject().value("payload").toObject().value("text").toString(),
                  QStringLiteral("round %1").arg(i + 1));
    }
    EXPECT_TRUE(server().storedMessages("no-such-room").isEmpty());
}

} // namespace
} // namespace zeltavo::test
