#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

#include <variant>

namespace zeltavo {

// One SQL value as SQLite gives it: NULL, INTEGER, REAL, TEXT or BLOB.
using SqlValue = std::variant<std::monostate, qint64, double, QString, QByteArray>;

// One result row keyed by column name (or by prefix, a full stop and the column name).
using SqlRowMap = QHash<QString, SqlValue>;

inline bool isNull(const SqlValue& v) {
    return std::holds_alternative<std::monostate>(v);
}

} // namespace zeltavo
