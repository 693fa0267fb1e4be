#pragma once

#include "core/phoenix/phoenix_completion.h"
#include "core/phoenix/phoenix_event.h"
#include "core/phoenix/phoenix_reply.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

namespace zeltavo {

class PhoenixClient;

// One channel topic on a realtime client. Created only by its client; callers hold it by
// shared_ptr, so a topic that was left or whose client is gone stays safe to call (it answers
// "disconnected").
class PhoenixTopic : public QObject, public std::enable_shared_from_this<PhoenixTopic> {
    Q_OBJECT
public:
    ~PhoenixTopic() override;

    const QString& name() const { return _name; }
    bool joined() const { return _joined; }
    bool joining() const { return _joinInFlight != nullptr; }
    // The ref of the latest join frame, none before the first join.
    const std::optional<QString>& joinRef() const { return _joinRef; }

    QCoro::Task<PhoenixReply> join();
    // Does not check `joined`: the server decides.
    QCoro::Task<PhoenixReply> push(QString event, QJsonObject payload);
    QCoro::Task<> leave();

signals:
    // The topic's event stream, in arrival order.
    void events(const zeltavo::PhoenixEvent& event);
    // The event stream ended (the topic was left); nothing follows.
    void eventsClosed();

private:
    friend class PhoenixClient;
    using Pending = PhoenixCompletion<PhoenixReply>;

    PhoenixTopic(PhoenixClient* client, QString name);

    QPointer<PhoenixClient> _client;
    QString _name;
    std::optional<QString> _joinRef;
    bool _joined = false;
    bool _left = false;
    std::shared_ptr<Pending> _joinInFlight;
};

} // namespace zeltavo
