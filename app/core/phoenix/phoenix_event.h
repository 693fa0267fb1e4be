#pragma once

#include <QJsonObject>
#include <QMetaType>
#include <QString>

namespace zeltavo {

// An incoming frame delivered on a topic.
struct PhoenixEvent {
    QString event;
    QJsonObject payload;
};

} // namespace zeltavo

Q_DECLARE_METATYPE(zeltavo::PhoenixEvent)
