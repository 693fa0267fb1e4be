#pragma once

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
    QByteArray target;                  // path and query, still percent-encoded
    QByteArray path;                    // target before "?"
    QByteArray query;                   // target after "?", without it
    QMap<QByteArray, QByteArray> headers; // names in lower case
    QByteArray body;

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
    bool drop = false;  // close the connection without answering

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
    void enqueue(CannedResponse response) { _queue.push_back(std::move(response)); }

    const QList<RecordedRequest>& requests() const { return _requests; }
    const RecordedRequest& last() const { return _requests.back(); }
    void clear() { _requests.clear(); }

signals:
    void requestReceived();

private:
    void onNewConnection();
    void onReadyRead(QTcpSocket* socket);
    void answer(QTcpSocket* socket, const RecordedRequest& request);

    QTcpServer _server;
    Handler _handler;
    std::deque<CannedResponse> _queue;
    QList<RecordedRequest> _requests;
    QMap<QTcpSocket*, QByteArray> _buffers;
};

} // namespace zeltavo::test
