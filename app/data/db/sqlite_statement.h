#pragma once

#include "data/db/sql_value.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include <optional>
#include <string_view>
#include <vector>

struct sqlite3;
struct sqlite3_stmt;

namespace zeltavo {

// One prepared statement. Parameters are 1-based (as in SQLite), result columns 0-based.
// Every value reaches SQLite as a bound parameter; the SQL text itself is fixed by the code.
class SqliteStatement {
public:
    SqliteStatement(sqlite3* db, std::string_view sql);
    ~SqliteStatement();
    SqliteStatement(const SqliteStatement&) = delete;
    SqliteStatement& operator=(const SqliteStatement&) = delete;

    void bindNull(int index);
    void bind(int index, qint64 value);
    void bind(int index, int value) { bind(index, qint64(value)); }
    void bind(int index, bool value) { bind(index, qint64(value ? 1 : 0)); }
    void bind(int index, double value);
    void bind(int index, const QString& text);
    void bindText(int index, QByteArray utf8);
    void bindBlob(int index, QByteArray bytes);
    template <typename T> void bind(int index, const std::optional<T>& value) {
        if (value)
            bind(index, *value);
        else
            bindNull(index);
    }

    // Steps once: true when a row is ready, false when the statement is done.
    bool step();
    // Steps to the end, for statements that give no rows.
    void run();
    // Makes the statement ready for the next use: resets it and clears every binding.
    void reset();

    int columnCount() const;
    QString columnName(int column) const;
    bool isNull(int column) const;
    qint64 integer(int column) const;
    double real(int column) const;
    QString text(int column) const;
    // The UTF-8 bytes of a text column, valid until the next step or reset.
    QByteArrayView textBytes(int column) const;
    QByteArray blob(int column) const;
    SqlValue value(int column) const;
    std::optional<QString> optionalText(int column) const;
    std::optional<qint64> optionalInteger(int column) const;

    sqlite3_stmt* handle() const { return _stmt; }

private:
    sqlite3* _db;
    sqlite3_stmt* _stmt = nullptr;
    std::vector<QByteArray> _kept; // bound texts stay alive until the next reset
};

// Throws the engine's error for a failing result code of `db`.
[[noreturn]] void throwSqliteError(sqlite3* db, int rc);

} // namespace zeltavo
