/*
 * Owns one SQLite handle, runs SQL on it and keeps prepared statements for reuse, found by their
 * text or by a number. Transactions nest through _depth: the outermost level is a real transaction
 * and deeper ones are savepoints named after their depth. begin() raises the depth, and exactly
 * one successful commit() or one rollback() must lower it again. SQLite failures are thrown as
 * exceptions, except those inside rollback().
 */
#include "data/db/sqlite_connection.h"

#include "data/db/db_error.h"

#include <QDir>

#include <mutex>
#include <sqlite3.h>

namespace zeltavo {

SqliteConnection::SqliteConnection(const QString& path) {
    const QByteArray file = QDir::toNativeSeparators(path).toUtf8();
    // Only the worker thread touches the connection, so SQLite's per-connection mutex is not needed.
    const int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
    // A failed open usually still yields a handle, which holds the error message. It must be
    // closed here, after the message is read, since the destructor does not run when a constructor
    // throws.
    const int rc = sqlite3_open_v2(file.constData(), &_db, flags, nullptr);
    if (rc != SQLITE_OK) {
        try {
            throwSqliteError(_db, rc);
        } catch (...) {
            // Closed whatever was thrown; the error goes on.
            sqlite3_close_v2(_db);
            _db = nullptr;
            throw;
        }
    }
    sqlite3_extended_result_codes(_db, 1);
}

SqliteConnection::~SqliteConnection() {
    // Statements are finalized before the close; otherwise SQLite would keep the connection alive
    // until the last one went.
    _byText.clear();
    _byKey.clear();
    sqlite3_close_v2(_db);
}

void SqliteConnection::setTemporaryDirectoryOnce(const QString& directory) {
    static std::once_flag once;
    std::call_once(once, [&] {
        QDir().mkpath(directory);
        const QByteArray path = QDir::toNativeSeparators(directory).toUtf8();
        // SQLite owns this string for the life of the process and expects it from its allocator.
        sqlite3_temp_directory = sqlite3_mprintf("%s", path.constData());
    });
}

void SqliteConnection::exec(std::string_view sql) {
    // sqlite3_exec needs a terminating NUL, which a string_view does not promise.
    const std::string text(sql);
    char* message = nullptr;
    const int rc = sqlite3_exec(_db, text.c_str(), nullptr, nullptr, &message);
    sqlite3_free(message);
    if (rc != SQLITE_OK)
        throwSqliteError(_db, rc);
}

// Callers asking for the same text share one statement, so a handle must be gone before the same
// text is prepared again.
CachedStatement SqliteConnection::prepare(std::string_view sql) {
    auto it = _byText.find(std::string(sql));
    if (it == _byText.end())
        it = _byText.emplace(std::string(sql), std::make_unique<SqliteStatement>(_db, sql)).first;
    return CachedStatement(*it->second);
}

// The key alone selects the statement, so a key must stand for the same SQL throughout the
// connection's life.
CachedStatement SqliteConnection::prepareKeyed(quint64 key, const std::function<std::string()>& makeSql) {
    auto it = _byKey.find(key);
    if (it == _byKey.end()) {
        const std::string sql = makeSql();
        it = _byKey.emplace(key, std::make_unique<SqliteStatement>(_db, sql)).first;
    }
    return CachedStatement(*it->second);
}

void SqliteConnection::begin(Lock lock) {
    // Two nested writes run BEGIN IMMEDIATE, then SAVEPOINT nested_1; their commits run RELEASE
    // nested_1, then COMMIT. The lock kind matters only at the outermost level. The depth rises
    // after exec, so a failed begin leaves it unchanged.
    if (_depth == 0)
        exec(lock == Lock::Write ? "BEGIN IMMEDIATE" : "BEGIN DEFERRED");
    else
        exec("SAVEPOINT nested_" + std::to_string(_depth));
    ++_depth;
}

void SqliteConnection::commit() {
    --_depth;
    try {
        if (_depth == 0)
            exec("COMMIT");
        else
            exec("RELEASE nested_" + std::to_string(_depth));
    } catch (...) {
        ++_depth; // still open: the caller's rollback closes it
        throw;
    }
}

void SqliteConnection::rollback() {
    --_depth;
    // A rollback must not hide the error that caused it.
    if (_depth == 0) {
        // Some errors, such as a full disk, make SQLite roll back by itself, and then there is
        // nothing left to end.
        if (!sqlite3_get_autocommit(_db))
            sqlite3_exec(_db, "ROLLBACK", nullptr, nullptr, nullptr);
    } else {
        const std::string name = "nested_" + std::to_string(_depth);
        // ROLLBACK TO undoes the work but leaves the savepoint open; RELEASE removes it.
        sqlite3_exec(_db, ("ROLLBACK TO " + name + "; RELEASE " + name).c_str(), nullptr, nullptr, nullptr);
    }
}

qint64 SqliteConnection::pragmaInteger(std::string_view sql) {
    SqliteStatement statement(_db, sql);
    return statement.step() ? statement.integer(0) : 0;
}

int SqliteConnection::userVersion() {
    return int(pragmaInteger("PRAGMA user_version"));
}

void SqliteConnection::setUserVersion(int version) {
    // PRAGMA takes no parameters; the number is the code's own constant, never data.
    exec("PRAGMA user_version = " + std::to_string(version));
}

bool SqliteConnection::foreignKeys() {
    return pragmaInteger("PRAGMA foreign_keys") != 0;
}

void SqliteConnection::setForeignKeys(bool on) {
    exec(on ? "PRAGMA foreign_keys = ON" : "PRAGMA foreign_keys = OFF");
}

QString SqliteConnection::enableWriteAheadLog() {
    SqliteStatement statement(_db, "PRAGMA journal_mode = WAL");
    return statement.step() ? statement.text(0) : QString();
}

qint64 SqliteConnection::changes() const {
    return sqlite3_changes64(_db);
}

} // namespace zeltavo
