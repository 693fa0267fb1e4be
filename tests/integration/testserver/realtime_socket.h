#pragma once

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWebSocket>

#include <chrono>
#include <functional>
#include <optional>

namespace zeltavo::test {

// A raw realtime connection: it speaks the five-element frames itself and records every
// frame the server sends, so tests can look at replies and pushed events exactly.
class RealtimeSocket {
public:
    using Predicate = std::function<bool(const QJsonObject&)>;

    RealtimeSocket();
    ~RealtimeSocket();

    // Opens "/socket/websocket?vsn=2.0.0" on `hostAndPort`, with the token header when given;
    // true once the handshake succeeded.
    bool open(const QString& hostAndPort, const QByteArray& token, const QString& path = "/socket/websocket");
    bool isOpen() const;
    void close();

    // Sends a frame with a fresh ref (and the topic's join ref); answers the ref.
    QString push(const QString& topic, const QString& event, const QJsonObject& payload = {});
    // The reply payload {"status", "response"} to `ref`, waiting for it; none on time-out.
    std::optional<QJsonObject> reply(const QString& ref,
                                     std::chrono::milliseconds limit = std::chrono::seconds(5));
    // push + reply.
    QJsonObject request(const QString& topic, const QString& event, const QJsonObject& payload = {});
    bool join(const QString& roomId);

    // The first pushed event (a frame whose ref is null) on `topic` named `event` whose payload
    // fits `pred`, waiting for it; none on time-out.
    std::optional<QJsonObject> waitEvent(const QString& topic, const QString& event,
                                         const Predicate& pred = {},
                                         std::chrono::milliseconds limit = std::chrono::seconds(5));
    int eventCount(const QString& topic, const QString& event) const;
    // The names of the events pushed on `topic`, in arrival order.
    QStringList eventNames(const QString& topic) const;

    void sendText(const QString& text);
    void sendBinary(const QByteArray& bytes);
    const QList<QJsonArray>& frames() const { return _frames; }
    QString joinRef(const QString& topic) const { return _joinRefs.value(topic); }

private:
    QWebSocket _socket;
    QList<QJsonArray> _frames;
    QHash<QString, QString> _joinRefs;
    int _nextRef = 0;
};

} // namespace zeltavo::test
