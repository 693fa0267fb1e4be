/*
 * Speaks the five-element array protocol [join ref, ref, topic, event, payload] over a QWebSocket
 * on behalf of tests. Incoming text that parses as a JSON array is appended to one log, which the
 * waiting calls search again each time waitUntil tests their condition. push numbers a frame and
 * remembers a topic's join ref, reply finds the answer by that number, and pushed events are told
 * apart by their null ref. Nothing is taken out of the log, so an earlier frame can still match a
 * later call.
 */
#include "realtime_socket.h"

#include "run_task.h"

#include <QJsonDocument>
#include <QNetworkRequest>
#include <QUrl>

namespace zeltavo::test {

RealtimeSocket::RealtimeSocket() {
    QObject::connect(&_socket, &QWebSocket::textMessageReceived, &_socket, [this](const QString& text) {
        const QJsonDocument document = QJsonDocument::fromJson(text.toUtf8());
        if (document.isArray())
            _frames.append(document.array());
    });
}

RealtimeSocket::~RealtimeSocket() {
    // Members are destroyed in reverse order, so _socket would outlive _frames; aborting here ends
    // the connection while the log still exists.
    _socket.abort();
}

bool RealtimeSocket::open(const QString& hostAndPort, const QByteArray& token, const QString& path) {
    QNetworkRequest request(QUrl(QStringLiteral("ws://%1%2?vsn=2.0.0").arg(hostAndPort, path)));
    if (!token.isEmpty())
        request.setRawHeader("x-zeltavo-token", token);
    // Lets a refused handshake end the wait early. The slot refers to this local, hence the
    // disconnect before returning.
    bool failed = false;
    const auto connection =
        QObject::connect(&_socket, &QWebSocket::disconnected, &_socket, [&] { failed = true; });
    _socket.open(request);
    waitUntil([&] { return failed || _socket.state() == QAbstractSocket::ConnectedState; });
    QObject::disconnect(connection);
    return _socket.state() == QAbstractSocket::ConnectedState;
}

bool RealtimeSocket::isOpen() const {
    return _socket.state() == QAbstractSocket::ConnectedState;
}

void RealtimeSocket::close() {
    _socket.close();
    waitUntil([&] { return _socket.state() == QAbstractSocket::UnconnectedState; });
}

QString RealtimeSocket::push(const QString& topic, const QString& event, const QJsonObject& payload) {
    const QString ref = QString::number(++_nextRef);
    // A join uses its own ref as join ref and later pushes on the topic repeat it: joining first
    // sends "1","1", the next push "1","2". A topic that was not joined, such as phoenix, gets
    // null.
    QJsonValue joinRef = QJsonValue::Null;
    if (event == QLatin1String("phx_join")) {
        _joinRefs.insert(topic, ref);
        joinRef = ref;
    } else if (_joinRefs.contains(topic)) {
        joinRef = _joinRefs.value(topic);
    }
    const QJsonArray frame{joinRef, ref, topic, event, payload};
    _socket.sendTextMessage(QString::fromUtf8(QJsonDocument(frame).toJson(QJsonDocument::Compact)));
    return ref;
}

std::optional<QJsonObject> RealtimeSocket::reply(const QString& ref, std::chrono::milliseconds limit) {
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            // The search starts at the oldest frame, so a reply that came before this call is
            // found at once.
            for (const QJsonArray& frame : _frames)
                if (frame.at(1).toString() == ref && frame.at(3).toString() == QLatin1String("phx_reply")) {
                    found = frame.at(4).toObject();
                    return true;
                }
            return false;
        },
        limit);
    return found;
}

QJsonObject RealtimeSocket::request(const QString& topic, const QString& event, const QJsonObject& payload) {
    return reply(push(topic, event, payload)).value_or(QJsonObject{{"status", "no_reply"}});
}

bool RealtimeSocket::join(const QString& roomId) {
    return request("room:" + roomId, "phx_join").value("status").toString() == QLatin1String("ok");
}

std::optional<QJsonObject> RealtimeSocket::waitEvent(const QString& topic, const QString& event,
                                                     const Predicate& pred, std::chrono::milliseconds limit) {
    std::optional<QJsonObject> found;
    waitUntil(
        [&] {
            for (const QJsonArray& frame : _frames) {
                // isNull is false for a missing element, so arrays of fewer than two elements are
                // skipped too.
                if (!frame.at(1).isNull() || frame.at(2).toString() != topic ||
                    frame.at(3).toString() != event)
                    continue;
                const QJsonObject payload = frame.at(4).toObject();
                if (!pred || pred(payload)) {
                    found = payload;
                    return true;
                }
            }
            return false;
        },
        limit);
    return found;
}

int RealtimeSocket::eventCount(const QString& topic, const QString& event) const {
    int count = 0;
    for (const QJsonArray& frame : _frames)
        if (frame.at(1).isNull() && frame.at(2).toString() == topic && frame.at(3).toString() == event)
            ++count;
    return count;
}

QStringList RealtimeSocket::eventNames(const QString& topic) const {
    QStringList names;
    for (const QJsonArray& frame : _frames)
        if (frame.at(1).isNull() && frame.at(2).toString() == topic)
            names.append(frame.at(3).toString());
    return names;
}

void RealtimeSocket::sendText(const QString& text) {
    _socket.sendTextMessage(text);
}

void RealtimeSocket::sendBinary(const QByteArray& bytes) {
    _socket.sendBinaryMessage(bytes);
}

} // namespace zeltavo::test
