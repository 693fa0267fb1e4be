/*
 * Turns join, push and leave into coroutines that wait on completions handed out by the client.
 * Each one first takes a shared_ptr to its own topic, then either answers at once or suspends
 * until the reply is set. A join that finds another in flight waits on that same completion
 * instead of starting a second.
 */
#include "core/phoenix/phoenix_topic.h"

#include "core/phoenix/phoenix_client.h"

namespace zeltavo {

PhoenixTopic::PhoenixTopic(PhoenixClient* client, QString name) : _client(client), _name(std::move(name)) {}

PhoenixTopic::~PhoenixTopic() = default;

QCoro::Task<PhoenixReply> PhoenixTopic::join() {
    // Keeps this topic alive while the caller waits, even if the caller drops it.
    const std::shared_ptr<PhoenixTopic> self = shared_from_this();
    if (_joined)
        co_return PhoenixReply::ok();
    std::shared_ptr<Pending> pending = _joinInFlight;
    if (!pending) {
        // A left topic belongs to no client any more.
        if (_left || !_client || !_client->connected())
            co_return PhoenixReply::disconnected();
        pending = _client->_startJoin(*this);
    }
    auto waiting = Pending::wait(pending);
    PhoenixReply reply = co_await std::move(waiting);
    co_return reply;
}

QCoro::Task<PhoenixReply> PhoenixTopic::push(QString event, QJsonObject payload) {
    const std::shared_ptr<PhoenixTopic> self = shared_from_this();
    // The QPointer reads null once the client is destroyed, so a topic that outlives it still gets
    // an answer.
    if (!_client)
        co_return PhoenixReply::disconnected();
    const std::shared_ptr<Pending> pending = _client->_push(*this, event, payload);
    auto waiting = Pending::wait(pending);
    PhoenixReply reply = co_await std::move(waiting);
    co_return reply;
}

QCoro::Task<> PhoenixTopic::leave() {
    const std::shared_ptr<PhoenixTopic> self = shared_from_this();
    _left = true;
    if (_client)
        _client->_unregister(*this);
    if (_joined && _client) {
        // The reply is awaited but not examined: on an error or a timeout the topic still ends as
        // not joined and eventsClosed is emitted.
        const std::shared_ptr<Pending> pending =
            _client->_push(*this, QStringLiteral("phx_leave"), QJsonObject());
        auto waiting = Pending::wait(pending);
        co_await std::move(waiting);
    }
    _joined = false;
    emit eventsClosed();
}

} // namespace zeltavo
