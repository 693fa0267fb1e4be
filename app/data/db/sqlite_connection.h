#pragma once

#include "data/db/sqlite_statement.h"

#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

struct sqlite3;

namespace zeltavo {

// A statement borrowed from the connection's cache; reset (bindings cleared) when it goes.
class CachedStatement {
public:
    explicit CachedStatement(SqliteStatement& statement) : _statement(&statement) {}
    ~CachedStatement() {
        if (_statement)
            _statement->reset();
    }
    CachedStatement(CachedStatement&& other) noexcept
        : _statement(std::exchange(other._statement, nullptr)) {}
    CachedStatement(const CachedStatement&) = delete;
    CachedStatement& operator=(const CachedStatement&) = delete;
    CachedStatement& operator=(CachedStatement&&) = delete;

    SqliteStatement* operator->() const { return _statement; }
    SqliteStatement& operator*() const { return *_statement; }

private:
    SqliteStatement* _statement;
};

// One SQLite connection with its cache of prepared statements. Not thread-safe: exactly one
// thread (the database worker) uses it.
class SqliteConnection {
public:
    // Opens (creating if needed) the file at `path`.
    explicit SqliteConnection(const QString& path);
    ~SqliteConnection();
    SqliteConnection(const SqliteConnection&) = delete;
    SqliteConnection& operator=(const SqliteConnection&) = delete;

    // Sets SQLite's process-wide temporary directory the first time it is called; later calls
    // do nothing. Must run before any connection of the process is opened.
    static void setTemporaryDirectoryOnce(const QString& directory);

    // Runs fixed SQL text (several statements allowed) without parameters.
    void exec(std::string_view sql);

    // The cached statement for this SQL text, prepared on first use.
    CachedStatement prepare(std::string_view sql);
    // Runs one cached statement that gives no rows, binding `args` to parameters 1, 2, ...
    template <typename... Args> void run(std::string_view sql, const Args&... args) {
        CachedStatement s = prepare(sql);
        int index = 0;
        (s->bind(++index, args), ...);
        s->run();
    }
    // The cached statement under a numeric key; `makeSql` gives its text on first use.
    CachedStatement prepareKeyed(quint64 key, const std::function<std::string()>& makeSql);

    // Runs `body` in a transaction (a savepoint when one is already open): committed when it
    // returns, rolled back when it throws.
    template <typename F> auto transaction(F&& body) -> std::invoke_result_t<F> {
        return within(Lock::Write, std::forward<F>(body));
    }
    // Runs `body` in one read transaction, without the write lock: every statement in it sees the
    // file as its first read found it, whatever other connections commit meanwhile.
    template <typename F> auto snapshot(F&& body) -> std::invoke_result_t<F> {
        return within(Lock::Read, std::forward<F>(body));
    }
    bool inTransaction() const { return _depth > 0; }

    int userVersion();
    void setUserVersion(int version);
    bool foreignKeys();
    void setForeignKeys(bool on);
    // The journal mode SQLite reports after asking for write-ahead logging.
    QString enableWriteAheadLog();

    qint64 changes() const;
    sqlite3* handle() const { return _db; }

private:
    enum class Lock { Write, Read };
    template <typename F> auto within(Lock lock, F&& body) -> std::invoke_result_t<F> {
        begin(lock);
        try {
            if constexpr (std::is_void_v<std::invoke_result_t<F>>) {
                body();
                commit();
            } else {
                auto result = body();
                commit();
                return result;
            }
        } catch (...) {
            // Any failure of the body, a foreign one too, must not leave the transaction open.
            rollback();
            throw;
        }
    }
    void begin(Lock lock);
    void commit();
    void rollback();
    qint64 pragmaInteger(std::string_view sql);

    sqlite3* _db = nullptr;
    int _depth = 0;
    std::unordered_map<std::string, std::unique_ptr<SqliteStatement>> _byText;
    std::unordered_map<quint64, std::unique_ptr<SqliteStatement>> _byKey;
};

} // namespace zeltavo
