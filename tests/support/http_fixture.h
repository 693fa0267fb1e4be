#pragma once

#include "core/api/http_client.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QObject>
#include <QPointer>
#include <QTcpServer>

#include <deque>
#include <functional>
#include <utility>

namespace zeltavo::test {

// One request as it arrived on the wire.
struct RecordedRequest {
    QByteArray method;
    QByteArray target;                    // path and query, still percent-encoded
    QByteArray path;                      // target before "?"
    QByteArray query;                     // target after "?", without it
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;
    int connection = 0;     // which connection it came on, counted from 1 in order of acceptance
    quint16 clientPort = 0; // the client's end of that connection

    QByteArray header(const QByteArray& name) const { return headers.value(name.toLower()); }
    bool hasHeader(const QByteArray& name) const { return headers.contains(name.toLower()); }
};

// What the fixture answers to one request.
struct CannedResponse {
    int status = 200;
    QByteArray body;
    QByteArray contentType = "application/json";
    QList<std::pair<QByteArray, QByteArray>> headers;
    int delayMs = 0;    // answer only after this many milliseconds
    bool stall = false; // never answer (the connection stays open)
    bool drop = false;  // reset the connection without answering
    bool close = false; // close the connection in order (FIN) without answering

    static CannedResponse json(int status, QByteArray body) {
        CannedResponse r;
        r.status = status;
        r.body = std::move(body);
        return r;
    }
    static CannedResponse bytes(int status, QByteArray body, QByteArray type = "application/octet-stream") {
        CannedResponse r;
        r.status = status;
        r.body = std::move(body);
        r.contentType = std::move(type);
        return r;
    }
    static CannedResponse stalled() {
        CannedResponse r;
        r.stall = true;
        return r;
    }
    static CannedResponse dropped() {
        CannedResponse r;
        r.drop = true;
        return r;
    }
    static CannedResponse closed() {
        CannedResponse r;
        r.close = true;
        return r;
    }
    static CannedResponse redirect(int status, QByteArray location) {
        CannedResponse r = json(status, R"({"redirected":true})");
        r.headers.append({"Location", std::move(location)});
        return r;
    }
};

// A small HTTP/1.1 server on the loopback interface that records every request and answers
// each with a canned response: from the handler when one is set, else from the queue, else 404.
class HttpFixture : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<CannedResponse(const RecordedRequest&)>;

    explicit HttpFixture(QObject* parent = nullptr);
    ~HttpFixture() override;

    quint16 port() const { return _server.serverPort(); }
    // "localhost:PORT": a host the client treats as a development host (plain http and ws).
    QString hostAndPort() const;
    QString baseUrl() const; // "http://localhost:PORT"

    void setHandler(Handler handler) { _handler = std::move(handler); }
    // A slow reader, for connections accepted from now on: read nothing for `startAfterMs`,
    // then at most `bytes` every `intervalMs` (no limit when `bytes` is 0). Only a few
    // kilobytes wait unread on this side, so the client can send only as fast as this reads.
    struct ReadPace {
        int startAfterMs = 0;
        qint64 bytes = 0;
        int intervalMs = 10;
    };
    void setReadPace(ReadPace pace) { _pace = pace; }
    int connectionCount() const { return _connections; }
    void enqueue(CannedResponse response) { _queue.push_back(std::move(response)); }

    const QList<RecordedRequest>& requests() const { return _requests; }
    const RecordedRequest& last() const { return _requests.back(); }
    void clear() { _requests.clear(); }

signals:
    void requestReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void take(QTcpSocket* socket, QByteArray bytes);
    void startReading(QTcpSocket* socket, ReadPace pace);
    void answer(QTcpSocket* socket, const RecordedRequest& request);

    QTcpServer _server;
    Handler _handler;
    std::deque<CannedResponse> _queue;
    QList<RecordedRequest> _requests;
    QMap<QTcpSocket*, QByteArray> _buffers;
    QMap<QTcpSocket*, int> _connectionOf;
    int _connections = 0;
    ReadPace _pace;
};

// Multiplies every HTTP time-out while it lives, so that a test shows a limit of minutes in a
// fraction of a second.
class ScaledTimeouts {
public:
    explicit ScaledTimeouts(double factor) { HttpClient::scaleTimeoutsForTesting(factor); }
    ~ScaledTimeouts() { HttpClient::scaleTimeoutsForTesting(1.0); }
    ScaledTimeouts(const ScaledTimeouts&) = delete;
    ScaledTimeouts& operator=(const ScaledTimeouts&) = delete;
};

// Bytes that are not all alike, so that a shifted or truncated copy shows.
QByteArray patternedBytes(qsizetype size);

} // namespace zeltavo::test
