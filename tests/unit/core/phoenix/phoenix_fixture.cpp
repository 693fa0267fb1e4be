/*
 * Runs the server side of the Phoenix tests: a WebSocket server that records and answers frames, a
 * TCP server that stalls, and a timer factory that shortens waits. A new socket gets a record of
 * its path, query and token, and its text then goes through onText, which parses, records, offers
 * the frame to the hook and finally answers. Public switches are read when a frame or handshake
 * arrives, so a test can change them while a link is up. Connection records are kept after the
 * socket closes, so earlier links can still be inspected.
 */
#include "phoenix_fixture.h"

#include <QHostAddress>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QTcpSocket>
#include <QUrl>
#include <QUrlQuery>
#include <QWebSocket>
#include <QWebSocketCorsAuthenticator>

namespace zeltavo::test {

QList<ReceivedFrame> FixtureConnection::framesOf(const QString& event) const {
    QList<ReceivedFrame> out;
    for (const ReceivedFrame& f : frames)
        if (f.event == event)
            out.append(f);
    return out;
}

PhoenixFixture::PhoenixFixture(QObject* parent)
    : QObject(parent), _server(QStringLiteral("fixture"), QWebSocketServer::NonSecureMode) {
    connect(&_server, &QWebSocketServer::newConnection, this, &PhoenixFixture::onNewConnection);
    // Decided during the handshake from the current value of refuseHandshakes, so a test can flip
    // it between two attempts of the same client.
    connect(&_server, &QWebSocketServer::originAuthenticationRequired, this,
            [this](QWebSocketCorsAuthenticator* auth) { auth->setAllowed(!refuseHandshakes); });
    listen();
}

PhoenixFixture::~PhoenixFixture() {
    stop();
}

// Returns false if the port cannot be bound. Port 0 lets the system choose a free one.
bool PhoenixFixture::listen(quint16 port) {
    if (!_server.listen(QHostAddress::LocalHost, port))
        return false;
    // Kept in a member because serverPort() gives 0 once the server is closed, and the address has
    // to stay known while it is down.
    _port = _server.serverPort();
    return true;
}

// Closing the server just ends listening. Accepted sockets stay open, so they are aborted
// separately.
void PhoenixFixture::stop() {
    _server.close();
    dropAll();
}

QString PhoenixFixture::hostAndPort() const {
    return QStringLiteral("localhost:%1").arg(_port);
}

void PhoenixFixture::onNewConnection() {
    // One signal can stand for several waiting sockets, so the queue is emptied here.
    while (QWebSocket* socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        auto connection = std::make_unique<FixtureConnection>();
        // The record lives on the heap, so this pointer, captured by the slots below, stays valid
        // when the vector grows and moves its unique_ptrs.
        FixtureConnection* c = connection.get();
        const QNetworkRequest request = socket->request();
        c->path = request.url().path();
        c->query = request.url().query();
        c->hasToken = request.hasRawHeader("x-zeltavo-token");
        c->token = request.rawHeader("x-zeltavo-token");
        c->socket = socket;
        connect(socket, &QWebSocket::textMessageReceived, this,
                [this, c](const QString& text) { onText(c, text); });
        connect(socket, &QWebSocket::disconnected, this, [c, socket] {
            c->closed = true;
            // Deletion is deferred because this runs inside a signal of the same socket.
            socket->deleteLater();
        });
        _connections.push_back(std::move(connection));
    }
}

// A frame is an array of exactly five parts: join ref, ref, topic, event and payload. Anything
// else, including invalid JSON, which parses to an empty array, is ignored without being recorded.
void PhoenixFixture::onText(FixtureConnection* c, const QString& text) {
    const QJsonArray a = QJsonDocument::fromJson(text.toUtf8()).array();
    if (a.size() != 5)
        return;
    ReceivedFrame f{a.at(0), a.at(1), a.at(2).toString(), a.at(3).toString(), a.at(4).toObject()};
    c->frames.append(f);
    // Called after the frame is recorded but before an answer is chosen, so a hook can still
    // change the switches for this very frame. It may also end the link, which is why the socket
    // is checked afterwards.
    if (onFrame)
        onFrame(*c, f);
    if (!c->socket)
        return;
    const QString ref = f.ref.toString();
    // Sends the join ref and ref of the request back unchanged, which is how the client matches a
    // reply to its waiting call.
    auto answer = [&](const QString& status, const QJsonObject& response) {
        const QJsonArray out{
            f.joinRef, ref, f.topic, QStringLiteral("phx_reply"),
            QJsonObject{{QStringLiteral("status"), status}, {QStringLiteral("response"), response}}};
        c->socket->sendTextMessage(QString::fromUtf8(QJsonDocument(out).toJson(QJsonDocument::Compact)));
    };
    // Handled before the silent events, so heartbeats obey answerHeartbeats alone, even if
    // "heartbeat" is listed as silent.
    if (f.event == QLatin1String("heartbeat")) {
        if (answerHeartbeats)
            answer(QStringLiteral("ok"), {});
        return;
    }
    // Silence wins over refusal: a join listed here gets no answer even when its topic is also
    // refused.
    if (silentEvents.contains(f.event))
        return;
    if (f.event == QLatin1String("phx_join") && refusedTopics.contains(f.topic)) {
        answer(QStringLiteral("error"), {{QStringLiteral("reason"), QStringLiteral("unauthorized")}});
        return;
    }
    // Joins and leaves get an empty response. Other events get their payload back, so a push of
    // {"a":1} is answered with {"echo":{"a":1}}.
    answer(QStringLiteral("ok"), f.event == QLatin1String("phx_join") || f.event == QLatin1String("phx_leave")
                                     ? QJsonObject()
                                     : QJsonObject{{QStringLiteral("echo"), f.payload}});
}

// Writes to the newest connection. Without a connection or a live socket it does nothing, so a
// test must wait for the link first.
void PhoenixFixture::sendText(const QString& text) {
    if (!_connections.empty() && last().socket)
        last().socket->sendTextMessage(text);
}

void PhoenixFixture::sendBinary(const QByteArray& bytes) {
    if (!_connections.empty() && last().socket)
        last().socket->sendBinaryMessage(bytes);
}

void PhoenixFixture::sendFrame(const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic,
                               const QString& event, const QJsonObject& payload) {
    const QJsonArray frame{joinRef, ref, topic, event, payload};
    sendText(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
}

// The payload goes out as given, so the caller must include status and response itself. The join
// ref is null here, unlike in the automatic answers.
void PhoenixFixture::reply(const QString& ref, const QString& topic, const QJsonObject& payload) {
    sendFrame(QJsonValue::Null, ref, topic, QStringLiteral("phx_reply"), payload);
}

// Aborts without a close handshake, as a lost network would. Records whose socket is already gone
// are skipped.
void PhoenixFixture::dropAll() {
    for (const auto& c : _connections)
        if (c->socket)
            c->socket->abort();
}

void PhoenixFixture::closeAll() {
    for (const auto& c : _connections)
        if (c->socket)
            c->socket->close();
}

// Accepts connections and keeps them open without reading or answering, so a client's WebSocket
// handshake stays pending until the client gives up.
StallingServer::StallingServer() {
    _server.listen(QHostAddress::LocalHost, 0);
    connect(&_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = _server.nextPendingConnection()) {
            socket->setParent(this);
            _sockets.append(socket);
        }
    });
}

QString StallingServer::hostAndPort() const {
    return QStringLiteral("localhost:%1").arg(port());
}

namespace {
// Drops the callback it stands in for, so a frozen role is recorded but never fires.
class FrozenTimer final : public PhoenixTimer {};
} // namespace

// The start is recorded with its full delay before the frozen check, so frozen timers are counted
// as well. The returned function captures this, so the TestTimers object must outlive the clients
// that use it.
PhoenixTimer::Factory TestTimers::factory() {
    return [this](PhoenixTimerRole role, std::chrono::milliseconds delay,
                  std::function<void()> fire) -> std::unique_ptr<PhoenixTimer> {
        _started.push_back({role, delay});
        if (frozen.contains(role))
            return std::make_unique<FrozenTimer>();
        // Real time is divided while the recorded delay is not. With a divisor of 100, a 30 s
        // heartbeat would fire after 300 ms.
        return PhoenixTimer::start(delay / divisor, std::move(fire));
    };
}

// Delays come back in the order the timers were started, so index i belongs to the i-th timer of
// that role, counted from 0.
std::vector<std::chrono::milliseconds> TestTimers::delays(PhoenixTimerRole role) const {
    std::vector<std::chrono::milliseconds> out;
    for (const Started& s : _started)
        if (s.role == role)
            out.push_back(s.delay);
    return out;
}

} // namespace zeltavo::test
