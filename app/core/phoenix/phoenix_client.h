#pragma once

#include "core/phoenix/phoenix_completion.h"
#include "core/phoenix/phoenix_reply.h"
#include "core/phoenix/phoenix_timer.h"

#include <QCoroTask>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QWebSocket;

namespace zeltavo {

class PhoenixTopic;

// The realtime channel: one WebSocket speaking "2.0.0" frames, topics multiplexed over it,
// replies matched by ref, heartbeats, reconnects with back-off and jitter, rejoins.
class PhoenixClient : public QObject {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds heartbeatInterval{30'000};
    static constexpr std::chrono::milliseconds replyTimeout{10'000};
    // Without it a handshake the server never answers would hold the client forever.
    static constexpr std::chrono::milliseconds handshakeTimeout{10'000};
    // Bounds dispose's wait for a peer that never finishes closing.
    static constexpr std::chrono::milliseconds closeTimeout{10'000};
    static constexpr std::chrono::milliseconds backoffBase{500};
    static constexpr int backoffMaxExponent = 6;
    static constexpr int jitterBoundMs = 500; // jitter is 0 to 499 ms

    // Seams for tests; the defaults are a precise QTimer and a uniform draw from 0 to 499.
    struct Options {
        PhoenixTimer::Factory timers;
        std::function<int()> jitter;
    };

    PhoenixClient(QString url, QString token, Options options = {}, QObject* parent = nullptr);
    ~PhoenixClient() override;

    // One open attempt; completes once it has succeeded or failed (a failure schedules a retry).
    QCoro::Task<> connect();
    // Stops for good: no reconnect, every waiting join and push answered "disconnected" at once,
    // the socket closed and waited for, then the state stream ends.
    QCoro::Task<> dispose();

    bool connected() const { return _connected; }
    bool disposed() const { return _disposed; }

    // The registered topic of that name, created unjoined when there is none.
    std::shared_ptr<PhoenixTopic> topic(const QString& name);
    std::shared_ptr<PhoenixTopic> existingTopic(const QString& name) const;

signals:
    // The connection state: true on every successful open, false on every loss of an open
    // connection. Nothing is replayed to a late listener; `connected()` is the current value.
    void connectionStream(bool connected);
    // The connection state stream ended (dispose); nothing follows.
    void connectionStreamClosed();

private:
    friend class PhoenixTopic;
    using Pending = PhoenixCompletion<PhoenixReply>;
    struct SocketDeleter {
        void operator()(QWebSocket* socket) const;
    };

    std::shared_ptr<PhoenixCompletion<bool>> _open();
    void _onOpened(QWebSocket* socket);
    void _onDown(QWebSocket* socket);
    void _onFrame(const QString& text);
    void _onReply(const QString& ref, const QJsonObject& payload);
    void _unsubscribe();
    void _scheduleReconnect();
    void _startHeartbeat();
    void _heartbeatTick();
    void _failAllPending();
    void _stopForDispose();

    QString _makeRef();
    void _sendFrame(const std::optional<QString>& joinRef, const std::optional<QString>& ref,
                    const QString& topic, const QString& event, const QJsonObject& payload);
    std::shared_ptr<Pending> _push(PhoenixTopic& topic, const QString& event, const QJsonObject& payload);
    std::shared_ptr<Pending> _startJoin(PhoenixTopic& topic);
    void _unregister(PhoenixTopic& topic);

    std::unique_ptr<PhoenixTimer> _startTimer(PhoenixTimerRole role, std::chrono::milliseconds delay,
                                              std::function<void()> fire);

    QString _url;
    QString _token;
    Options _options;
    std::unique_ptr<QWebSocket, SocketDeleter> _socket;
    qint64 _ref = 0;
    std::unique_ptr<PhoenixTimer> _heartbeatTimer;
    std::unique_ptr<PhoenixTimer> _reconnectTimer;
    std::unique_ptr<PhoenixTimer> _handshakeTimer;
    std::optional<QString> _pendingHeartbeat;
    bool _disposed = false;
    int _attempts = 0;
    QHash<QString, std::shared_ptr<PhoenixTopic>> _topics;
    QHash<QString, std::shared_ptr<Pending>> _pending;
    std::shared_ptr<PhoenixCompletion<bool>> _attempt; // the open attempt in progress
    bool _connected = false;
};

} // namespace zeltavo
