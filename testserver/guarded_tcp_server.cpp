#include "guarded_tcp_server.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace zeltavo::testserver {

namespace {

// Paths whose bodies are raw bytes or files rather than JSON.
bool isUploadPath(const QByteArray& path) {
    if (path == "/v1/devices/link-backup" || path == "/v1/devices/cold-backup" || path == "/v1/me/avatar")
        return true;
    return path.startsWith("/v1/rooms/") && path.endsWith("/uploads");
}

// Counts one open connection for as long as its socket lives. A child object rather than a
// signal connection: the HTTP layer and the WebSocket disconnect every signal of the socket.
class ConnectionTicket : public QObject {
public:
    ConnectionTicket(QTcpSocket* socket, std::shared_ptr<int> open) : QObject(socket), _open(std::move(open)) {
        ++*_open;
    }
    ~ConnectionTicket() override { --*_open; }

private:
    std::shared_ptr<int> _open;
};

} // namespace

GuardedTcpServer::GuardedTcpServer(Bounds bounds, QObject* parent) : QTcpServer(parent), _bounds(bounds) {}

void GuardedTcpServer::incomingConnection(qintptr descriptor) {
    auto* socket = new QTcpSocket(this);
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
    addPendingConnection(socket);
}

void GuardedTcpServer::handOver(QObject* webSocket, const QHostAddress& peer, quint16 peerPort) {
    if (peerPort == 0)
        return;
    for (QTcpSocket* socket : findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly)) {
        if (socket->peerPort() == peerPort && socket->peerAddress() == peer) {
            socket->setParent(webSocket);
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
    QByteArray path = requestLine.value(1);
    if (const qsizetype q = path.indexOf('?'); q >= 0)
        path.truncate(q);

    qint64 length = 0;
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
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
    if (length > limit)
        refuse(socket, 413, "Payload Too Large", "body_too_large", end + 4 + length);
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
