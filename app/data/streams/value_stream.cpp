#include "data/streams/value_stream.h"

#include <QVariantMap>

namespace zeltavo {

QVariant toVariant(bool value) {
    return value;
}

QVariant toVariant(const QString& value) {
    return value;
}

QVariant toVariant(const QMap<QString, qint64>& value) {
    QVariantMap map;
    for (auto it = value.begin(); it != value.end(); ++it)
        map.insert(it.key(), it.value());
    return map;
}

QVariant toVariant(const QJsonObject& value) {
    return value.toVariantMap();
}

} // namespace zeltavo
