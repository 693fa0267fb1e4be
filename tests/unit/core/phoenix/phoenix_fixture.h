#pragma once

#include "core/phoenix/phoenix_timer.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTcpServer>
#include <QWebSocketServer>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

class QWebSocket;
class QTcpSocket;

namespace zeltavo::test {

// One frame as the fixture received it.
struct ReceivedFrame {
    QJsonValue joinRef;
    QJsonValue ref;
    QString topic;
    QString event;
    QJsonObject payload;
};

// One accepted WebSocket connection and what arrived on it.
struct FixtureConnection {
    QString path;
    QString query;
    QByteArray token;
    bool hasToken = false;
    QList<ReceivedFrame> frames;
    bool closed = false;
    QPointer<QWebSocket> socket;

    QList<ReceivedFrame> framesOf(const QString& event) const;
};

// A loopback realtime server that speaks the five-element frames: it answers joins, pushes and
// heartbeats and can be told to refuse, stay silent, drop, close or go away.
class PhoenixFixture : public QObject {
    Q_OBJECT
public:
    explicit PhoenixFixture(QObject* parent = nullptr);
    ~PhoenixFixture() override;

    bool listen(quint16 port = 0); // on 127.0.0.1
    void stop();                   // stops listening and drops every connection
    quint16 port() const { return _port; }
    QString hostAndPort() const;

    // Behaviour.
    bool answerHeartbeats = true;
    bool refuseHandshakes = false; // answer the upgrade with an error status
    QSet<QString> refusedTopics;   // their joins are answered "error"
    QSet<QString> silentEvents;    // never answered ("phx_join" included)
    // Sees each frame as it arrives, before it is answered.
    std::function<void(FixtureConnection&, const ReceivedFrame&)> onFrame;

    // Actions on the newest connection.
    void sendText(const QString& text);
    void sendBinary(const QByteArray& bytes);
    void sendFrame(const QJsonValue& joinRef, const QJsonValue& ref, const QString& topic,
                   const QString& event, const QJsonObject& payload);
    void reply(const QString& ref, const QString& topic, const QJsonObject& payload);
    // Actions on every open connection.
    void dropAll();  // TCP abort, no close frame
    void closeAll(); // WebSocket close

    const std::vector<std::unique_ptr<FixtureConnection>>& connections() const { return _connections; }
    // None yet (the client never got through): the test fails here rather than crashing.
    FixtureConnection& last() {
        if (_connections.empty()) {
            ADD_FAILURE() << "no connection reached the server";
            static FixtureConnection none;
            none = FixtureConnection();
            return none;
        }
        return *_connections.back();
    }

private:
    void onNewConnection();
    void onText(FixtureConnection* connection, const QString& text);

    QWebSocketServer _server;
    quint16 _port = 0;
    std::vector<std::unique_ptr<FixtureConnection>> _connections;
};

// Accepts TCP connections and never answers the upgrade.
class StallingServer : public QObject {
    Q_OBJECT
public:
    StallingServer();
    quint16 port() const { return _server.serverPort(); }
    QString hostAndPort() const;
    int accepted() const { return int(_sockets.size()); }

private:
    QTcpServer _server;
    QList<QPointer<QTcpSocket>> _sockets;
};

// The client's timers, recorded and scaled down; roles can be frozen (never fire).
class TestTimers {
public:
    struct Started {
        PhoenixTimerRole role;
        std::chrono::milliseconds delay;
    };

    int divisor = 100;
    QSet<PhoenixTimerRole> frozen;

    PhoenixTimer::Factory factory();
    // Runs `step` with the timers of `role` that it starts frozen.
    template <typename Step> void frozenWhile(PhoenixTimerRole role, Step&& step) {
        const bool already = frozen.contains(role);
        frozen.insert(role);
        step();
        if (!already)
            frozen.remove(role);
    }
    std::vector<std::chrono::milliseconds> delays(PhoenixTimerRole role) const;
    int count(PhoenixTimerRole role) const { return int(delays(role).size()); }

private:
    std::vector<Started> _started;
};

} // namespace zeltavo::test
