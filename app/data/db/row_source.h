#pragma once

#include "data/db/db_error.h"
#include "data/db/sql_value.h"
#include "data/db/sqlite_statement.h"
#include "data/db/table_info.h"

#include <iterator>
#include <optional>
#include <string>

namespace zeltavo {

// Reads the columns of one table from a result row, by the column's index in the table.
// A NOT NULL column must hold a value; a boolean reads true for any value other than 0.

// Short texts that repeat from row to row of one result (room ids, sender ids, kinds) are
// converted once and shared, instead of once per row. A column whose texts keep changing is
// soon left alone.
class TextReuse {
public:
    QString text(QByteArrayView bytes, int column) {
        if (column >= int(std::size(_slots)) || bytes.size() > maxShared)
            return QString::fromUtf8(bytes);
        Slot& slot = _slots[column];
        if (slot.misses >= giveUpAfter)
            return QString::fromUtf8(bytes);
        if (!slot.text.isNull() && QByteArrayView(slot.bytes) == bytes) {
            slot.misses = 0;
            return slot.text;
        }
        ++slot.misses;
        slot.bytes.assign(bytes.data(), std::size_t(bytes.size()));
        slot.text = QString::fromUtf8(bytes);
        return slot.text;
    }

private:
    static constexpr qsizetype maxShared = 64;
    static constexpr int giveUpAfter = 4;
    struct Slot {
        std::string bytes;
        QString text;
        int misses = 0;
    };
    Slot _slots[16];
};

// From the current row of a statement whose columns start at `offset` in table order.
class StatementColumns {
public:
    StatementColumns(const SqliteStatement& statement, const TableInfo& table, int offset = 0,
                     TextReuse* reuse = nullptr)
        : _s(statement), _table(table), _offset(offset), _reuse(reuse) {}

    QString text(int i) const {
        const auto t = optionalText(i);
        if (!t)
            missing(i);
        return *t;
    }
    qint64 integer(int i) const {
        if (_s.isNull(_offset + i))
            missing(i);
        return _s.integer(_offset + i);
    }
    bool boolean(int i) const { return integer(i) != 0; }
    std::optional<QString> optionalText(int i) const {
        // SQLite gives no text pointer exactly for NULL.
        const QByteArrayView bytes = _s.textBytes(_offset + i);
        if (!bytes.data())
            return _s.isNull(_offset + i) ? std::nullopt : std::optional<QString>(QLatin1String(""));
        return _reuse ? _reuse->text(bytes, _offset + i) : QString::fromUtf8(bytes);
    }
    std::optional<qint64> optionalInteger(int i) const { return _s.optionalInteger(_offset + i); }

private:
    [[noreturn]] void missing(int i) const {
        throw DatabaseError(QStringLiteral("%1.%2 holds no value")
                                .arg(QString::fromStdString(_table.name()),
                                     QString::fromUtf8(_table.columns()[std::size_t(i)].name)));
    }

    const SqliteStatement& _s;
    const TableInfo& _table;
    int _offset;
    TextReuse* _reuse;
};

// From a row given as a map of column names to values; with a prefix, each column is read
// under the prefix, a full stop and the column name (joined results).
class MapColumns {
public:
    MapColumns(const SqlRowMap& row, const TableInfo& table, const QString& prefix)
        : _row(row), _table(table), _prefix(prefix.isEmpty() ? QString() : prefix + QLatin1Char('.')) {}

    QString text(int i) const { return toText(require(i)); }
    qint64 integer(int i) const { return toInteger(require(i)); }
    bool boolean(int i) const { return integer(i) != 0; }
    std::optional<QString> optionalText(int i) const {
        const SqlValue v = get(i);
        return isNull(v) ? std::nullopt : std::optional<QString>(toText(v));
    }
    std::optional<qint64> optionalInteger(int i) const {
        const SqlValue v = get(i);
        return isNull(v) ? std::nullopt : std::optional<qint64>(toInteger(v));
    }

private:
    QString key(int i) const { return _prefix + QString::fromUtf8(_table.columns()[std::size_t(i)].name); }
    SqlValue get(int i) const { return _row.value(key(i)); }
    SqlValue require(int i) const {
        SqlValue v = get(i);
        if (isNull(v))
            throw DatabaseError(QStringLiteral("%1 holds no value").arg(key(i)));
        return v;
    }
    static QString toText(const SqlValue& v) {
        if (const auto* s = std::get_if<QString>(&v))
            return *s;
        if (const auto* b = std::get_if<QByteArray>(&v))
            return QString::fromUtf8(*b);
        if (const auto* n = std::get_if<qint64>(&v))
            return QString::number(*n);
        return QString::number(std::get<double>(v));
    }
    static qint64 toInteger(const SqlValue& v) {
        if (const auto* n = std::get_if<qint64>(&v))
            return *n;
        if (const auto* d = std::get_if<double>(&v))
            return qint64(*d);
        if (const auto* s = std::get_if<QString>(&v))
            return s->toLongLong();
        return std::get<QByteArray>(v).toLongLong();
    }

    const SqlRowMap& _row;
    const TableInfo& _table;
    QString _prefix;
};

} // namespace zeltavo
