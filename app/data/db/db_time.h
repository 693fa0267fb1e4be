#pragma once

#include <QDateTime>

namespace zeltavo::db_time {

// The stored form of a time: whole seconds since the epoch, the sub-second part dropped
// (toward zero).
qint64 fromDateTime(const QDateTime& time);
// A stored time as a local-time value.
QDateTime toLocalDateTime(qint64 seconds);
// Now, in the stored form.
qint64 now();

} // namespace zeltavo::db_time
