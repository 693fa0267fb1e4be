/*
 * Converts between Qt date-times and the whole seconds the database stores.
 */
#include "data/db/db_time.h"

namespace zeltavo::db_time {

qint64 fromDateTime(const QDateTime& time) {
    // 1999 ms gives 1, and -1500 ms gives -1.
    return time.toMSecsSinceEpoch() / 1000;
}

QDateTime toLocalDateTime(qint64 seconds) {
    return QDateTime::fromMSecsSinceEpoch(seconds * 1000, Qt::LocalTime);
}

qint64 now() {
    return fromDateTime(QDateTime::currentDateTimeUtc());
}

} // namespace zeltavo::db_time
