#pragma once

#include <QJsonObject>
#include <QString>

namespace zeltavo {

// What a join or a push is answered with.
struct PhoenixReply {
    QString status;
    QJsonObject response;

    bool isOk() const { return status == QLatin1String("ok"); }

    // The replies the client produces itself.
    static const PhoenixReply& ok(); // join of a topic that is already joined
    static const PhoenixReply& disconnected();
    static const PhoenixReply& timeout();
};

} // namespace zeltavo
