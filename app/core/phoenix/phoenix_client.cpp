/*
 * Keeps one WebSocket open and runs topics over it. An attempt begun by _open normally ends in
 * _onOpened or _onDown; a loss fails the waiting replies and schedules the next _open, and a new
 * connection joins the registered topics again. Joins and pushes wait in _pending under their ref
 * until a reply, a time-out or a loss completes them. _unsubscribe comes before a deliberate close
 * or abort, so that the client's own act does not come back as a loss.
 */
#include "core/phoenix/phoenix_client.h"

#include "core/json/ordered_json.h"
#include "core/phoenix/phoenix_topic.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkRequest>
#include <QPointer>
#include <QRandomGenerator>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>
#include <utility>

namespace zeltavo {

namespace {
const QString kPhxReply = QStringLiteral("phx_reply");
const QString kPhxJoin = QStringLiteral("phx_join");
const QString kPhxLeave = QStringLiteral("phx_leave");
const QString kPhxError = QStringLiteral("phx_error");
const QString kPhxClose = QStringLiteral("phx_close");
} // namespace

void PhoenixClient::SocketDeleter::operator()(QWebSocket* socket) const {
    // The socket may be the sender of the signal being handled.
    socket->deleteLater();
}

PhoenixClient::PhoenixClient(QString url, QString token, Options options, QObject* parent)
    : QObject(parent), _url(std::move(url)), _token(std::move(token)), _options(std::move(options)) {
    // Calling an empty std::function throws, so both seams are filled once here and used unchecked
    // afterwards.
    if (!_options.timers)
        _options.timers = PhoenixTimer::defaultFactory();
    if (!_options.jitter)
        _options.jitter = [] { return int(QRandomGenerator::global()->bounded(jitterBoundMs)); };
}

PhoenixClient::~PhoenixClient() {
    // Cuts the signal connections first, so the abort below cannot call back into an object being
    // destroyed.
    _stopForDispose();
    if (_socket)
        _socket->abort();
}

QCoro::Task<> PhoenixClient::connect() {
    _disposed = false;
    // Only the attempt is touched after the wait: the client may be gone by then.
    const std::shared_ptr<PhoenixCompletion<bool>> attempt = _open();
    // The outcome is not passed on: a failed attempt also ends this task normally, and the caller
    // reads connected() to tell the two apart.
    auto waiting = PhoenixCompletion<bool>::wait(attempt);
    co_await std::move(waiting);
}

QCoro::Task<> PhoenixClient::dispose() {
    // Remembered before the stop sets the flag, so a repeated dispose does not announce the end of
    // the stream twice.
    const bool wasDisposed = _disposed;
    _stopForDispose();
    const QPointer<PhoenixClient> self(this);
    // The local variable owns the socket during the wait, so the close can finish even if the
    // client is deleted meanwhile.
    std::unique_ptr<QWebSocket, SocketDeleter> socket = std::move(_socket);
    if (socket && socket->state() != QAbstractSocket::UnconnectedState) {
        auto closed = std::make_shared<PhoenixCompletion<bool>>();
        // The socket itself is the context object, so this connection does not depend on the
        // client's lifetime.
        QObject::connect(socket.get(), &QWebSocket::disconnected, socket.get(),
                         [closed] { closed->complete(true); });
        // A peer that never finishes the close must not hold dispose.
        closed->setTimer(_startTimer(PhoenixTimerRole::closing, closeTimeout, [weak = std::weak_ptr(closed)] {
            if (auto c = weak.lock())
                c->complete(false);
        }));
        socket->close();
        auto waiting = PhoenixCompletion<bool>::wait(closed);
        co_await std::move(waiting);
        if (socket->state() != QAbstractSocket::UnconnectedState)
            socket->abort();
    }
    if (self && !wasDisposed)
        emit self->connectionStreamClosed();
}

// A name maps to one shared object until _unregister removes it. A new topic is not joined here;
// _onOpened joins whatever is registered when a connection opens.
std::shared_ptr<PhoenixTopic> PhoenixClient::topic(const QString& name) {
    std::shared_ptr<PhoenixTopic>& topic = _topics[name];
    if (!topic)
        topic = std::shared_ptr<PhoenixTopic>(new PhoenixTopic(this, name));
    return topic;
}

std::shared_ptr<PhoenixTopic> PhoenixClient::existingTopic(const QString& name) const {
    return _topics.value(name);
}

std::shared_ptr<PhoenixCompletion<bool>> PhoenixClient::_open() {
    _handshakeTimer.reset();
    // Must precede the abort: otherwise the old socket's disconnected signal would reach _onDown
    // and schedule a retry for an attempt that is being replaced.
    _unsubscribe();
    if (_socket)
        _socket->abort();
    // Releases anyone still waiting for the replaced attempt.
    if (auto previous = std::exchange(_attempt, nullptr))
        previous->complete(false);
    auto attempt = std::make_shared<PhoenixCompletion<bool>>();
    // _onOpened and _onDown empty the member when they settle the attempt, so the caller gets a
    // reference of its own.
    _attempt = attempt;

    _socket.reset(new QWebSocket);
    QWebSocket* socket = _socket.get();
    QObject::connect(socket, &QWebSocket::connected, this, [this, socket] { _onOpened(socket); });
    QObject::connect(socket, &QWebSocket::disconnected, this, [this, socket] { _onDown(socket); });
    QObject::connect(socket, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
                     [this, socket](QAbstractSocket::SocketError) { _onDown(socket); });
    QObject::connect(socket, &QWebSocket::textMessageReceived, this,
                     [this](const QString& text) { _onFrame(text); });

    _handshakeTimer = _startTimer(PhoenixTimerRole::handshake, handshakeTimeout, [this, socket] {
        if (socket != _socket.get() || _connected)
            return;
        // With the signals cut, the abort reports nothing and the explicit _onDown handles the
        // failure once.
        _unsubscribe();
        socket->abort();
        _onDown(socket);
    });

    QNetworkRequest request(QUrl(_url + QStringLiteral("?vsn=2.0.0")));
    request.setRawHeader(QByteArrayLiteral("x-zeltavo-token"), _token.toUtf8());
    socket->open(request);
    return attempt;
}

void PhoenixClient::_onOpened(QWebSocket* socket) {
    if (socket != _socket.get() || _disposed)
        return;
    _handshakeTimer.reset();
    _connected = true;
    // The next loss starts again from the shortest delay.
    _attempts = 0;
    _startHeartbeat();
    // Joins go out before "up" is published, so a listener's first push follows them on the wire.
    const QList<std::shared_ptr<PhoenixTopic>> topics = _topics.values();
    for (const std::shared_ptr<PhoenixTopic>& topic : topics)
        if (!topic->_joinInFlight)
            _startJoin(*topic);
    if (auto attempt = std::exchange(_attempt, nullptr))
        attempt->complete(true);
    emit connectionStream(true);
}

// One failure can raise both error and disconnected. The first call cuts the signals, so the
// second does not arrive and the back-off counter grows once per loss. The dead socket stays in
// _socket until _open replaces it.
void PhoenixClient::_onDown(QWebSocket* socket) {
    if (!socket || socket != _socket.get())
        return;
    const bool wasConnected = std::exchange(_connected, false);
    _handshakeTimer.reset();
    _heartbeatTimer.reset();
    _pendingHeartbeat.reset();
    _unsubscribe();
    _failAllPending();
    for (const std::shared_ptr<PhoenixTopic>& topic : std::as_const(_topics))
        topic->_joined = false;
    if (auto attempt = std::exchange(_attempt, nullptr))
        attempt->complete(false);
    _scheduleReconnect();
    // Last, so that a listener sees the whole of the loss; a failed open while down publishes nothing.
    if (wasConnected)
        emit connectionStream(false);
}

void PhoenixClient::_unsubscribe() {
    if (_socket)
        QObject::disconnect(_socket.get(), nullptr, this, nullptr);
}

// Joins wait in this table too, so failing them also clears _joinInFlight and lets the next open
// join those topics again. The table is swapped out first: an entry added by a completion callback
// goes into the new table, not the one being walked.
void PhoenixClient::_failAllPending() {
    const QHash<QString, std::shared_ptr<Pending>> pending = std::exchange(_pending, {});
    for (const std::shared_ptr<Pending>& reply : pending)
        reply->complete(PhoenixReply::disconnected());
}

void PhoenixClient::_stopForDispose() {
    // Set first, so that _scheduleReconnect does nothing from here on.
    _disposed = true;
    _heartbeatTimer.reset();
    _reconnectTimer.reset();
    _handshakeTimer.reset();
    _pendingHeartbeat.reset();
    _unsubscribe();
    _connected = false;
    // Callers must not wait for time-outs of a client that is going away.
    _failAllPending();
    for (const std::shared_ptr<PhoenixTopic>& topic : std::as_const(_topics))
        topic->_joined = false;
    if (auto attempt = std::exchange(_attempt, nullptr))
        attempt->complete(false);
}

void PhoenixClient::_scheduleReconnect() {
    // A retry already waiting is kept, and the counter does not move.
    if (_disposed || _reconnectTimer)
        return;
    const int exponent = std::min(_attempts, backoffMaxExponent);
    // The base doubles per failed attempt up to exponent 6. With the default jitter the first
    // retry comes after 500 to 999 ms, the fourth after 4000 to 4499 ms, and from the seventh on
    // after 32000 to 32499 ms.
    const std::chrono::milliseconds delay =
        backoffBase * (1 << exponent) + std::chrono::milliseconds(_options.jitter());
    ++_attempts;
    _reconnectTimer = _startTimer(PhoenixTimerRole::reconnect, delay, [this] {
        _reconnectTimer.reset();
        if (!_disposed)
            _open();
    });
}

void PhoenixClient::_startHeartbeat() {
    _heartbeatTimer =
        _startTimer(PhoenixTimerRole::heartbeat, heartbeatInterval, [this] { _heartbeatTick(); });
}

// Sends a heartbeat or, if the last one is still unanswered, gives up the link. After opening, the
// first goes out at 30 s; with no reply, the tick at 60 s drops the connection. Each tick that
// sends also starts the timer for the next.
void PhoenixClient::_heartbeatTick() {
    if (!_pendingHeartbeat) {
        const QString ref = _makeRef();
        _pendingHeartbeat = ref;
        _sendFrame(std::nullopt, ref, QStringLiteral("phoenix"), QStringLiteral("heartbeat"), QJsonObject());
        _startHeartbeat();
        return;
    }
    // The previous heartbeat went unanswered for a whole interval: the link is dead.
    if (QWebSocket* socket = _socket.get()) {
        // A dead peer may never finish the close, so the loss is handled at once instead of on the
        // disconnected signal.
        _unsubscribe();
        socket->close();
        _onDown(socket);
    }
}

// Expects an array of five: join ref, ref, topic, event, payload. A frame of another shape is
// dropped without an error, and the join ref is not read.
void PhoenixClient::_onFrame(const QString& text) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return;
    const QJsonArray frame = doc.array();
    if (frame.size() != 5)
        return;
    const QJsonValue ref = frame.at(1);
    if (!ref.isString() && !ref.isNull())
        return;
    if (!frame.at(2).isString() || !frame.at(3).isString() || !frame.at(4).isObject())
        return;
    const QString topicName = frame.at(2).toString();
    const QString event = frame.at(3).toString();
    const QJsonObject payload = frame.at(4).toObject();

    // A reply with a null ref matches no request and goes on to the topic as an ordinary event.
    if (event == kPhxReply && ref.isString()) {
        _onReply(ref.toString(), payload);
        return;
    }
    const std::shared_ptr<PhoenixTopic> topic = _topics.value(topicName);
    if (!topic)
        return;
    // Updated before the event is published, so a listener already sees the topic as not joined.
    if (event == kPhxError || event == kPhxClose)
        topic->_joined = false;
    emit topic->events(PhoenixEvent{event, payload});
}

void PhoenixClient::_onReply(const QString& ref, const QJsonObject& payload) {
    // Heartbeats are not in _pending; any reply with the right ref proves the link alive, whatever
    // its status.
    if (_pendingHeartbeat && ref == *_pendingHeartbeat) {
        _pendingHeartbeat.reset();
        return;
    }
    // A malformed reply is dropped before the lookup, so its request stays in the table and can
    // still end by time-out. A missing or null response is accepted and becomes an empty object.
    const QJsonValue status = payload.value(QLatin1String("status"));
    if (!status.isString())
        return;
    const QJsonValue response = payload.value(QLatin1String("response"));
    if (!response.isObject() && !response.isUndefined() && !response.isNull())
        return;
    // Matched by ref alone; an unknown ref (or one that timed out) is dropped.
    const std::shared_ptr<Pending> pending = _pending.take(ref);
    if (pending)
        pending->complete(PhoenixReply{status.toString(), response.toObject()});
}

// One counter serves heartbeats, joins and pushes and is not reset on reconnect, so a ref from an
// earlier connection is not used again.
QString PhoenixClient::_makeRef() {
    return QString::number(++_ref);
}

// An absent ref is written as null: a heartbeat with ref 7 goes out as
// [null,"7","phoenix","heartbeat",{}].
void PhoenixClient::_sendFrame(const std::optional<QString>& joinRef, const std::optional<QString>& ref,
                               const QString& topic, const QString& event, const QJsonObject& payload) {
    if (!_socket)
        return;
    OrderedJsonArray frame;
    frame.append(joinRef ? OrderedJsonValue(*joinRef) : OrderedJsonValue::null());
    frame.append(ref ? OrderedJsonValue(*ref) : OrderedJsonValue::null());
    frame.append(topic);
    frame.append(event);
    frame.append(OrderedJsonValue(QJsonValue(payload)));
    _socket->sendTextMessage(QString::fromUtf8(frame.toJson()));
}

std::shared_ptr<PhoenixClient::Pending> PhoenixClient::_push(PhoenixTopic& topic, const QString& event,
                                                             const QJsonObject& payload) {
    auto pending = std::make_shared<Pending>();
    // Nothing is queued while offline: the caller gets an already completed reply and must push
    // again later.
    if (!_connected) {
        pending->complete(PhoenixReply::disconnected());
        return pending;
    }
    const QString ref = _makeRef();
    _pending.insert(ref, pending);
    pending->setTimer(
        _startTimer(PhoenixTimerRole::reply, replyTimeout, [this, ref, weak = std::weak_ptr(pending)] {
            // The pending reply owns this timer, so a strong pointer in the callback would keep
            // both alive in a cycle.
            const std::shared_ptr<Pending> timedOut = weak.lock();
            if (!timedOut)
                return;
            if (_pending.value(ref) == timedOut)
                _pending.remove(ref);
            timedOut->complete(PhoenixReply::timeout());
        }));
    // Carries the ref of the topic's latest join, which ties the push to that join.
    _sendFrame(topic._joinRef, ref, topic._name, event, payload);
    return pending;
}

std::shared_ptr<PhoenixClient::Pending> PhoenixClient::_startJoin(PhoenixTopic& topic) {
    const QString ref = _makeRef();
    // The join's own ref becomes the topic's join ref, so it fills both places in the join frame.
    topic._joinRef = ref;
    auto pending = std::make_shared<Pending>();
    topic._joinInFlight = pending;
    pending->onComplete(
        [weakTopic = topic.weak_from_this(), join = pending.get()](const PhoenixReply& reply) {
            const std::shared_ptr<PhoenixTopic> t = weakTopic.lock();
            // The raw pointer is only compared, never followed: if a newer join has taken the
            // place, the older outcome must not change the topic.
            if (!t || t->_joinInFlight.get() != join)
                return;
            t->_joinInFlight.reset();
            // A topic left while its join was under way stays unjoined even if the server accepts.
            t->_joined = !t->_left && reply.isOk();
        });
    _pending.insert(ref, pending);
    // A timed-out join stays in the table until a late reply or the next loss; either changes nothing.
    pending->setTimer(_startTimer(PhoenixTimerRole::reply, replyTimeout, [weak = std::weak_ptr(pending)] {
        if (const std::shared_ptr<Pending> timedOut = weak.lock())
            timedOut->complete(PhoenixReply::timeout());
    }));
    _sendFrame(ref, ref, topic._name, kPhxJoin, QJsonObject());
    return pending;
}

// Compares the object as well as the name, so an old topic cannot remove a newer one registered
// under the same name. Erasing may release the last reference; a caller that still needs the topic
// must hold its own.
void PhoenixClient::_unregister(PhoenixTopic& topic) {
    const auto it = _topics.find(topic._name);
    if (it != _topics.end() && it->get() == &topic)
        _topics.erase(it);
}

std::unique_ptr<PhoenixTimer> PhoenixClient::_startTimer(PhoenixTimerRole role,
                                                         std::chrono::milliseconds delay,
                                                         std::function<void()> fire) {
    return _options.timers(role, delay, std::move(fire));
}

} // namespace zeltavo
