/*
 * Accepts loopback connections, cuts their byte streams into HTTP requests, records each one and
 * writes back a canned answer. Bytes reach take either through readyRead or, for a slow reader,
 * from a timer; take buffers them per socket and hands each complete request to answer. A socket's
 * entry in _connectionOf marks it as live: once that is gone, further bytes are ignored.
 * Everything is driven by Qt signals and timers, so an event loop has to run.
 */
#include "http_fixture.h"

#include <QTcpSocket>
#include <QTimer>

#include <algorithm>

namespace zeltavo::test {

namespace {

QByteArray reasonPhrase(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 409:
        return "Conflict";
    case 410:
        return "Gone";
    case 422:
        return "Unprocessable Entity";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    default:
        return "Status";
    }
}

// Parses one complete request from the front of `buffer`; false while more bytes are needed.
bool takeRequest(QByteArray& buffer, RecordedRequest& out) {
    // Nothing leaves the buffer until the whole request is there, so an incomplete one is parsed
    // again from its start when more bytes come.
    const qsizetype headEnd = buffer.indexOf("\r\n\r\n");
    if (headEnd < 0)
        return false;
    // Splitting at the line feed leaves a carriage return on each line, which the trimming
    // removes.
    const QList<QByteArray> lines = buffer.left(headEnd).split('\n');
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    RecordedRequest request;
    request.method = requestLine.value(0);
    request.target = requestLine.value(1);
    const qsizetype q = request.target.indexOf('?');
    request.path = q < 0 ? request.target : request.target.left(q);
    request.query = q < 0 ? QByteArray() : request.target.mid(q + 1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // Names are stored in lower case to match the lookup in header(); when a name repeats, the
        // last value wins.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(),
                                   lines[i].mid(colon + 1).trimmed());
    }
    qsizetype pos = headEnd + 4;
    if (request.header("transfer-encoding").toLower().contains("chunked")) {
        QByteArray body;
        // Each turn takes one chunk: a hexadecimal size line, the data and a closing line break.
        // For "5\r\nhello\r\n0\r\n\r\n" counted from pos 0, the first size line ends at 1, ten
        // bytes are needed and pos becomes 10; the zero chunk then ends the body at 15.
        for (;;) {
            const qsizetype lineEnd = buffer.indexOf("\r\n", pos);
            if (lineEnd < 0)
                return false;
            bool ok = false;
            const qsizetype size =
                buffer.mid(pos, lineEnd - pos).split(';').value(0).trimmed().toLongLong(&ok, 16);
            if (!ok)
                return false;
            if (buffer.size() < lineEnd + 2 + size + 2)
                return false;
            body += buffer.mid(lineEnd + 2, size);
            pos = lineEnd + 2 + size + 2;
            if (size == 0)
                break;
        }
        request.body = body;
    } else {
        // Without a Content-Length header this is 0, so the request ends with its head.
        const qsizetype length = request.header("content-length").toLongLong();
        if (buffer.size() < pos + length)
            return false;
        request.body = buffer.mid(pos, length);
        pos += length;
    }
    // Only this request's bytes go; a following request already received stays at the front for
    // the next call.
    buffer.remove(0, pos);
    out = std::move(request);
    return true;
}

} // namespace

QByteArray patternedBytes(qsizetype size) {
    QByteArray data(size, '\0');
    // The product alone repeats every 256 bytes; mixing in the block number from i >> 9 changes
    // the pattern every 512 bytes. Byte 0 is 0, while byte 512 is 0 ^ 1 = 1.
    for (qsizetype i = 0; i < size; ++i)
        data[i] = char((i * 131) ^ (i >> 9));
    return data;
}

HttpFixture::HttpFixture(QObject* parent) : QObject(parent) {
    connect(&_server, &QTcpServer::newConnection, this, &HttpFixture::onNewConnection);
    // Port 0 lets the system choose a free port, which port() reports from here on.
    _server.listen(QHostAddress::LocalHost, 0);
}

HttpFixture::~HttpFixture() = default;

QString HttpFixture::hostAndPort() const {
    return QStringLiteral("localhost:%1").arg(port());
}
QString HttpFixture::baseUrl() const {
    return QStringLiteral("http://") + hostAndPort();
}

void HttpFixture::onNewConnection() {
    while (QTcpSocket* socket = _server.nextPendingConnection()) {
        socket->setParent(this);
        _connectionOf.insert(socket, ++_connections);
        // Deletion is deferred because abort() can emit this signal while take and answer are
        // still using the socket.
        connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
            _buffers.remove(socket);
            _connectionOf.remove(socket);
            socket->deleteLater();
        });
        // The pace is copied, so a later setReadPace affects only connections accepted after it.
        const ReadPace pace = _pace;
        if (pace.startAfterMs <= 0 && pace.bytes <= 0) {
            startReading(socket, pace);
            continue;
        }
        // Qt's own buffer stays small, so unread bytes back up into the client.
        socket->setReadBufferSize(pace.bytes > 0 ? pace.bytes : 4096);
        // With the socket as context, the delayed start is dropped if the socket is destroyed
        // first.
        QTimer::singleShot(std::max(pace.startAfterMs, 0), socket,
                           [this, socket, pace] { startReading(socket, pace); });
    }
}

void HttpFixture::startReading(QTcpSocket* socket, ReadPace pace) {
    if (pace.bytes <= 0) {
        // Zero lifts the limit that may have been set on acceptance.
        socket->setReadBufferSize(0);
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { onReadyRead(socket); });
        // Bytes that arrived during the delay have already had their readyRead, so they are
        // fetched here.
        onReadyRead(socket);
        return;
    }
    // As a child of the socket, the timer ends with it.
    auto* timer = new QTimer(socket);
    connect(timer, &QTimer::timeout, this, [this, socket, pace] { take(socket, socket->read(pace.bytes)); });
    timer->start(pace.intervalMs);
}

void HttpFixture::onReadyRead(QTcpSocket* socket) {
    take(socket, socket->readAll());
}

void HttpFixture::take(QTcpSocket* socket, QByteArray bytes) {
    if (bytes.isEmpty() || !_connectionOf.contains(socket))
        return;
    QByteArray& buffer = _buffers[socket];
    buffer += bytes;
    RecordedRequest request;
    // One read may complete several requests, which are answered in order of arrival.
    while (takeRequest(buffer, request)) {
        request.connection = _connectionOf.value(socket);
        request.clientPort = socket->peerPort();
        _requests.append(request);
        emit requestReceived();
        answer(socket, request);
        // Closing removed this socket's buffer, so the reference above must not be touched again.
        if (!_connectionOf.contains(socket))
            return; // closed while answering
    }
}

void HttpFixture::answer(QTcpSocket* socket, const RecordedRequest& request) {
    CannedResponse response;
    // While a handler is set, the queue is neither used nor shortened.
    if (_handler) {
        response = _handler(request);
    } else if (!_queue.empty()) {
        response = std::move(_queue.front());
        _queue.pop_front();
    } else {
        response = CannedResponse::json(404, R"({"error":"not_found"})");
    }
    if (response.stall)
        return;
    if (response.drop || response.close) {
        // Both entries go before the socket closes, so that take stops its loop and ignores late
        // bytes.
        _buffers.remove(socket);
        _connectionOf.remove(socket);
        if (response.drop)
            socket->abort();
        else
            socket->disconnectFromHost();
        return;
    }
    QByteArray out =
        "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
    if (!response.contentType.isEmpty())
        out += "Content-Type: " + response.contentType + "\r\n";
    for (const auto& [name, value] : response.headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n\r\n";
    out += response.body;
    // The connection may end during the delay; the guarded pointer then turns null and the answer
    // is discarded.
    QPointer<QTcpSocket> guarded(socket);
    if (response.delayMs > 0) {
        QTimer::singleShot(response.delayMs, this, [guarded, out] {
            if (guarded)
                guarded->write(out);
        });
    } else {
        socket->write(out);
    }
}

} // namespace zeltavo::test
