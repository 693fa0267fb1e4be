/*
 * Wraps one prepared SQLite statement: bind parameters, step through the rows, read columns, then
 * reset for the next use. Parameters count from 1 and columns from 0, and column values may be
 * read only while step() has just returned true. Bound text and blobs are not copied by SQLite;
 * _kept holds their bytes until they are bound anew or reset. Failing binds and steps go through
 * throwSqliteError.
 */
#include "data/db/sqlite_statement.h"

#include "data/db/db_error.h"

#include <sqlite3.h>

namespace zeltavo {

void throwSqliteError(sqlite3* db, int rc) {
    // Without a handle, the message and code come from rc alone.
    const int extended = db ? sqlite3_extended_errcode(db) : rc;
    const QString message = QString::fromUtf8(db ? sqlite3_errmsg(db) : sqlite3_errstr(rc));
    // The low byte is the primary code: a unique violation, 2067, gives 2067 & 0xff = 19,
    // SQLITE_CONSTRAINT, so each kind of constraint failure lands here.
    if ((rc & 0xff) == SQLITE_CONSTRAINT)
        throw ConstraintError(message, rc & 0xff, extended);
    throw DatabaseError(message, rc & 0xff, extended);
}

SqliteStatement::SqliteStatement(sqlite3* db, std::string_view sql) : _db(db) {
    const char* tail = nullptr;
    // The length is passed along, so the SQL text needs no terminating NUL.
    const int rc =
        sqlite3_prepare_v3(db, sql.data(), int(sql.size()), SQLITE_PREPARE_PERSISTENT, &_stmt, &tail);
    if (rc != SQLITE_OK)
        throwSqliteError(db, rc);
    _kept.resize(std::size_t(sqlite3_bind_parameter_count(_stmt)));
}

SqliteStatement::~SqliteStatement() {
    sqlite3_finalize(_stmt);
}

void SqliteStatement::bindNull(int index) {
    const int rc = sqlite3_bind_null(_stmt, index);
    if (rc != SQLITE_OK)
        throwSqliteError(_db, rc);
}

void SqliteStatement::bind(int index, qint64 value) {
    const int rc = sqlite3_bind_int64(_stmt, index, value);
    if (rc != SQLITE_OK)
        throwSqliteError(_db, rc);
}

void SqliteStatement::bind(int index, double value) {
    const int rc = sqlite3_bind_double(_stmt, index, value);
    if (rc != SQLITE_OK)
        throwSqliteError(_db, rc);
}

void SqliteStatement::bind(int index, const QString& text) {
    bindText(index, text.toUtf8());
}

void SqliteStatement::bindText(int index, QByteArray utf8) {
    // Checked before SQLite sees the index, because the slot lookup below would otherwise run
    // outside _kept. Parameter 1 uses slot 0.
    if (index < 1 || std::size_t(index) > _kept.size())
        throwSqliteError(_db, SQLITE_RANGE);
    QByteArray& slot = _kept[std::size_t(index - 1)];
    slot = std::move(utf8);
    // An empty text must stay TEXT, not NULL: give SQLite a valid pointer.
    const int rc = sqlite3_bind_text64(_stmt, index, slot.isNull() ? "" : slot.constData(),
                                       quint64(slot.size()), SQLITE_STATIC, SQLITE_UTF8);
    if (rc != SQLITE_OK)
        throwSqliteError(_db, rc);
}

void SqliteStatement::bindBlob(int index, QByteArray bytes) {
    if (index < 1 || std::size_t(index) > _kept.size())
        throwSqliteError(_db, SQLITE_RANGE);
    QByteArray& slot = _kept[std::size_t(index - 1)];
    slot = std::move(bytes);
    // SQLITE_STATIC makes SQLite read straight from the slot, so the slot must stay unchanged
    // while bound. A null pointer would bind NULL, so an empty blob passes "" with length 0.
    const int rc = sqlite3_bind_blob64(_stmt, index, slot.isNull() ? "" : slot.constData(),
                                       quint64(slot.size()), SQLITE_STATIC);
    if (rc != SQLITE_OK)
        throwSqliteError(_db, rc);
}

bool SqliteStatement::step() {
    const int rc = sqlite3_step(_stmt);
    if (rc == SQLITE_ROW)
        return true;
    if (rc == SQLITE_DONE)
        return false;
    throwSqliteError(_db, rc);
}

void SqliteStatement::run() {
    while (step()) {
    }
}

void SqliteStatement::reset() {
    // The result is ignored because it repeats the error of the last step, which step() has
    // already thrown. The bindings are cleared before the kept bytes they point to are released.
    sqlite3_reset(_stmt);
    sqlite3_clear_bindings(_stmt);
    for (QByteArray& kept : _kept)
        kept = QByteArray();
}

int SqliteStatement::columnCount() const {
    return sqlite3_column_count(_stmt);
}

QString SqliteStatement::columnName(int column) const {
    return QString::fromUtf8(sqlite3_column_name(_stmt, column));
}

bool SqliteStatement::isNull(int column) const {
    return sqlite3_column_type(_stmt, column) == SQLITE_NULL;
}

qint64 SqliteStatement::integer(int column) const {
    return sqlite3_column_int64(_stmt, column);
}

double SqliteStatement::real(int column) const {
    return sqlite3_column_double(_stmt, column);
}

QString SqliteStatement::text(int column) const {
    // The text call comes first because it may convert the value to UTF-8; the byte count then
    // matches the converted form. NULL gives a null pointer and length 0, hence a null QString.
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    return QString::fromUtf8(data, sqlite3_column_bytes(_stmt, column));
}

// The view points into SQLite's own memory and ends with the next step or reset, or when a read
// converts the column to another type. text() and blob() return copies instead.
QByteArrayView SqliteStatement::textBytes(int column) const {
    const auto* data = reinterpret_cast<const char*>(sqlite3_column_text(_stmt, column));
    return QByteArrayView(data, sqlite3_column_bytes(_stmt, column));
}

QByteArray SqliteStatement::blob(int column) const {
    const auto* data = static_cast<const char*>(sqlite3_column_blob(_stmt, column));
    return QByteArray(data, sqlite3_column_bytes(_stmt, column));
}

SqlValue SqliteStatement::value(int column) const {
    // The type is asked before the value is read, since a converting read can make the reported
    // type undefined.
    switch (sqlite3_column_type(_stmt, column)) {
    case SQLITE_INTEGER:
        return integer(column);
    case SQLITE_FLOAT:
        return real(column);
    case SQLITE_TEXT:
        return text(column);
    case SQLITE_BLOB:
        return blob(column);
    default:
        return std::monostate{};
    }
}

std::optional<QString> SqliteStatement::optionalText(int column) const {
    if (isNull(column))
        return std::nullopt;
    return text(column);
}

// integer() gives 0 for NULL, so this is the way to tell a missing number from a stored 0.
std::optional<qint64> SqliteStatement::optionalInteger(int column) const {
    if (isNull(column))
        return std::nullopt;
    return integer(column);
}

} // namespace zeltavo
