#include "guarded_tcp_server.h"

#include <QPointer>
#include <QScopedValueRollback>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>
#include <QtEndian>

#include <sys/ioctl.h>

#include <algorithm>
#include <limits>

namespace zeltavo::testserver {

namespace {

// Paths whose bodies are raw bytes or files rather than JSON.
bool isUploadPath(const QByteArray& path) {
    if (path == "/v1/devices/link-backup" || path == "/v1/devices/cold-backup" || path == "/v1/me/avatar")
        return true;
    if (path.startsWith("/storage-uploads/")) // presigned PUTs of media
        return true;
    return path.startsWith("/v1/rooms/") && (path.endsWith("/uploads") || path.endsWith("/avatar"));
}

// Counts one open connection for as long as its socket lives. A child object rather than a
// signal connection: the HTTP layer and the WebSocket disconnect every signal of the socket.
class ConnectionTicket : public QObject {
public:
    ConnectionTicket(QTcpSocket* socket, std::shared_ptr<int> open)
        : QObject(socket), _open(std::move(open)) {
        ++*_open;
    }
    ~ConnectionTicket() override { --*_open; }

private:
    std::shared_ptr<int> _open;
};

// One connection's socket. Until it carries a WebSocket it closes itself when it completes no
// request within the idle time-out. Once it carries one, its reader is shown only the bytes in
// front of the next frame header not yet checked: a client must mask every frame, and Qt's
// WebSocket server does not check. The reader asks bytesAvailable() before each read and reads
// no more than it was told, so an unmasked frame never reaches it.
class GuardedSocket final : public QTcpSocket {
public:
    GuardedSocket(std::chrono::milliseconds idleTimeout, QObject* parent) : QTcpSocket(parent) {
        _idle.setSingleShot(true);
        _idle.setInterval(idleTimeout);
        connect(&_idle, &QTimer::timeout, this, [this] {
            // A busy event loop may run the time-out after a request has reached the socket but
            // before it was read: the client sent it in time on a connection still open, and
            // closing now would drop it unanswered.
            if (_betweenRequests && unreadByTheApp() > 0) {
                requestBegins();
                return;
            }
            disconnectFromHost();
        });
        // An answer going out means a request came in whole: the next one gets a fresh time-out.
        connect(this, &QIODevice::bytesWritten, &_idle, [this] {
            _betweenRequests = true;
            _idle.start();
        });
        // A request that begins on a kept-alive connection has its own time-out to complete in,
        // not what is left of the pause before it.
        connect(this, &QIODevice::readyRead, &_idle, [this] {
            if (_betweenRequests)
                requestBegins();
        });
    }

    void startIdleTimeout() { _idle.start(); }

    // At the upgrade, when the unread bytes begin with a frame (a client sends none before the answer).
    void startFraming(std::function<void()> onUnmasked) {
        _idle.stop();
        disconnect(this, nullptr, &_idle, nullptr);
        _onUnmasked = std::move(onUnmasked);
        _nextHeader = 0;
        _framing = true;
        if (!isTransactionStarted())
            startTransaction();
    }

    qint64 bytesAvailable() const override {
        // Checking moves the read position past what the reader took; nothing the reader sees changes.
        return const_cast<GuardedSocket*>(this)->checkedBytes();
    }

private:
    qint64 checkedBytes() {
        const qint64 unread = QTcpSocket::bytesAvailable();
        if (!_framing || _checking || !isTransactionStarted())
            return unread;
        const QScopedValueRollback<bool> checking(_checking, true);
        // The transaction kept what the reader took since the last call: learn how much, then drop it.
        rollbackTransaction();
        const qint64 taken = QTcpSocket::bytesAvailable() - unread;
        skip(taken);
        _nextHeader -= taken; // the reader never gets past it
        while (!_refused && _nextHeader < unread) {
            constexpr qint64 longestHeader = 2 + 8 + 4;
            const QByteArray head = peek(std::min(unread, _nextHeader + longestHeader)).mid(_nextHeader);
            if (head.size() < 2)
                break;
            const auto second = uchar(head.at(1));
            if (!(second & 0x80)) {
                _refused = true;
                QMetaObject::invokeMethod(this, _onUnmasked, Qt::QueuedConnection);
                break;
            }
            const int shortLength = second & 0x7f;
            const int lengthBytes = shortLength == 126 ? 2 : shortLength == 127 ? 8 : 0;
            const int headerBytes = 2 + lengthBytes + 4;
            if (head.size() < headerBytes)
                break;
            quint64 length = quint64(shortLength);
            if (lengthBytes == 2)
                length = qFromBigEndian<quint16>(head.constData() + 2);
            else if (lengthBytes == 8)
                length = qFromBigEndian<quint64>(head.constData() + 2);
            // The reader refuses a frame over its own bound; a huge length only opens what follows.
            constexpr quint64 huge = quint64(std::numeric_limits<qint64>::max() / 4);
            _nextHeader += headerBytes + qint64(std::min(length, huge));
        }
        startTransaction();
        return std::min(unread, _nextHeader);
    }

    void requestBegins() {
        _betweenRequests = false;
        _idle.start();
    }
    // Bytes that have arrived and that Qt has not read from the socket yet.
    qint64 unreadByTheApp() const {
        int pending = 0;
        return ::ioctl(int(socketDescriptor()), FIONREAD, &pending) == 0 ? pending : 0;
    }

    QTimer _idle;
    // Waiting for the first byte of the next request (from the opening or the last answer).
    bool _betweenRequests = true;
    std::function<void()> _onUnmasked;
    bool _framing = false;
    bool _checking = false;
    bool _refused = false;
    // Where the next unchecked frame begins, counted from the first unread byte.
    qint64 _nextHeader = 0;
};

bool hasToken(const QByteArray& list, const QByteArray& token) {
    for (const QByteArray& item : list.split(','))
        if (item.trimmed().toLower() == token)
            return true;
    return false;
}

} // namespace

GuardedTcpServer::GuardedTcpServer(Bounds bounds, TokenCheck tokenCheck, QObject* parent)
    : QTcpServer(parent), _bounds(bounds), _tokenCheck(std::move(tokenCheck)) {}

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new GuardedSocket(_bounds.idleTimeout, this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    if (*_open >= _bounds.maxConnections) {
        socket->abort();
        socket->deleteLater();
        return;
    }
    new ConnectionTicket(socket, _open);
    // One request at most, plus its headers, may sit in the buffer.
    socket->setReadBufferSize(std::max(_bounds.maxUpload, _bounds.maxJsonBody) + _bounds.maxHeaderBytes);
    // Connected before the HTTP server's own handler, so it sees each request first.
    connect(socket, &QTcpSocket::readyRead, socket, [this, socket] { screen(socket); });
    socket->startIdleTimeout();
    addPendingConnection(socket);
}

void GuardedTcpServer::handOver(QWebSocket* webSocket, const QHostAddress& peer, quint16 peerPort) {
    if (peerPort == 0)
        return;
    for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        if (socket->peerPort() == peerPort && socket->peerAddress() == peer) {
            socket->setParent(webSocket);
            if (auto* guarded = dynamic_cast<GuardedSocket*>(socket))
                guarded->startFraming([webSocket = QPointer<QWebSocket>(webSocket)] {
                    if (webSocket)
                        webSocket->close(QWebSocketProtocol::CloseCodeProtocolError,
                                         QStringLiteral("unmasked frame"));
                });
            return;
        }
    }
}

void GuardedTcpServer::screen(QTcpSocket* socket) {
    if (!socket->isOpen())
        return;
    // Inside a transaction the HTTP layer is part-way through a request it has already seen.
    if (socket->isTransactionStarted())
        return;
    const QByteArray head = socket->peek(_bounds.maxHeaderBytes + 4);
    const qsizetype end = head.indexOf("\r\n\r\n");
    if (end < 0) {
        if (head.size() > _bounds.maxHeaderBytes)
            refuse(socket, 431, "Request Header Fields Too Large", "headers_too_large");
        return;
    }
    const QList<QByteArray> lines = head.left(end).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    if (_requestHeard && requestLine.size() == 3 && requestLine.at(2).startsWith("HTTP/"))
        _requestHeard(requestLine.at(0), requestLine.at(1));
    QByteArray path = requestLine.value(1);
    if (const qsizetype q = path.indexOf('?'); q >= 0)
        path.truncate(q);

    qint64 length = 0;
    QByteArray upgrade;
    QByteArray connection;
    QByteArray token;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "upgrade")
            upgrade = value.toLower();
        else if (name == "connection")
            connection = value;
        else if (name == "x-zeltavo-token")
            token = value;
        if (name == "transfer-encoding" && value.toLower() != "identity") {
            refuse(socket, 411, "Length Required", "length_required");
            return;
        }
        if (name == "content-length") {
            bool ok = false;
            length = value.toLongLong(&ok);
            if (!ok || length < 0) {
                refuse(socket, 400, "Bad Request", "invalid_content_length");
                return;
            }
        }
    }
    const qint64 limit = isUploadPath(path) ? _bounds.maxUpload : _bounds.maxJsonBody;
    if (length > limit) {
        refuse(socket, 413, "Payload Too Large", "body_too_large", end + 4 + length);
        return;
    }
    // The HTTP layer upgrades any request whose route it finds, whatever the route answers; a
    // refused upgrade is answered here instead.
    if (upgrade == "websocket" && hasToken(connection, "upgrade")) {
        if (path != socketPath)
            refuse(socket, 404, "Not Found", "not_found");
        else if (!_tokenCheck || !_tokenCheck(token))
            refuse(socket, 401, "Unauthorized", "unauthorized");
        else if (socket->bytesAvailable() > end + 4)
            // A client waits for the answer before it sends frames; none may skip the mask check.
            refuse(socket, 400, "Bad Request", "early_data");
    }
}

void GuardedTcpServer::refuse(QTcpSocket* socket, int status, const char* reason, const char* code,
                              qint64 requestBytes) {
    // Nobody else reads this socket again; the HTTP layer still cleans up on disconnect.
    disconnect(socket, &QTcpSocket::readyRead, nullptr, nullptr);
    const QByteArray body = QByteArray("{\"error\":\"") + code + "\"}";
    socket->write("HTTP/1.1 " + QByteArray::number(status) + ' ' + reason +
                  "\r\nContent-Type: application/json\r\nContent-Length: " + QByteArray::number(body.size()) +
                  "\r\nConnection: close\r\n\r\n" + body);
    // Dropped, never buffered: bounded in bytes and in time.
    constexpr qint64 maxDrain = 64ll << 20;
    auto remaining = std::make_shared<qint64>(std::min(requestBytes, maxDrain));
    const auto drain = [socket, remaining] {
        *remaining -= socket->readAll().size();
        if (*remaining <= 0)
            socket->disconnectFromHost();
    };
    connect(socket, &QTcpSocket::readyRead, socket, drain);
    QTimer::singleShot(std::chrono::seconds(10), socket, [socket] { socket->abort(); });
    drain();
}

} // namespace zeltavo::testserver
