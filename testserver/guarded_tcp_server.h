#pragma once

#include <QTcpServer>

#include <chrono>
#include <functional>
#include <memory>

class QHostAddress;
class QTcpSocket;
class QWebSocket;

namespace zeltavo::testserver {

// The listening socket under the HTTP server. It bounds what one connection may send before
// the HTTP layer buffers it: the number of open connections, the header size and the declared
// body size (a larger bound for the upload paths), and it refuses chunked bodies, whose size
// is not known up front. The socket's read buffer is capped as well, so even a request that
// slips past the header check cannot grow without bound. A connection that completes no
// request within the idle time-out is closed, so idle connections cannot hold every slot.
// WebSocket upgrades are answered here when refused (the HTTP layer would upgrade them anyway),
// and an upgraded connection hands its reader only frames the client masked.
class GuardedTcpServer : public QTcpServer {
    Q_OBJECT
public:
    struct Bounds {
        qint64 maxJsonBody = 0;
        qint64 maxUpload = 0;
        int maxHeaderBytes = 0;
        int maxConnections = 0;
        std::chrono::milliseconds idleTimeout{0};
    };
    // Whether an upgrade request's token belongs to a device.
    using TokenCheck = std::function<bool(const QByteArray& token)>;

    static constexpr char socketPath[] = "/socket/websocket";

    GuardedTcpServer(Bounds bounds, TokenCheck tokenCheck, QObject* parent = nullptr);

    // Told of every request head that arrives, refused or not: its method and target as sent.
    using RequestHeard = std::function<void(const QByteArray& method, const QByteArray& target)>;
    void setRequestHeard(RequestHeard heard) { _requestHeard = std::move(heard); }

    // Called once the upgrade is done. Makes the connection a child of the WebSocket (Qt does not
    // delete it with the WebSocket; as a child it goes right after the WebSocket is done with it),
    // ends its idle time-out and starts checking its frames: an unmasked one closes the WebSocket
    // with a protocol error.
    void handOver(QWebSocket* webSocket, const QHostAddress& peer, quint16 peerPort);

protected:
    void incomingConnection(qintptr descriptor) override;

private:
    void screen(QTcpSocket* socket);
    // Answers at once; then reads and drops up to `requestBytes` of the request before closing,
    // so that a client still sending its body gets to read the answer.
    void refuse(QTcpSocket* socket, int status, const char* reason, const char* code,
                qint64 requestBytes = 0);

    Bounds _bounds;
    TokenCheck _tokenCheck;
    RequestHeard _requestHeard;
    // Shared with each connection's ticket, which may outlive this server.
    std::shared_ptr<int> _open = std::make_shared<int>(0);
};

} // namespace zeltavo::testserver
