#pragma once

// Helpers shared by the AppDatabase operation files; not part of the database's interface.

#include "data/db/app_database.h"
#include "data/db/companion_sql.h"
#include "data/db/tables.h"

#include <QCoroTask>
#include <QList>

#include <memory>

#include <string>
#include <string_view>

namespace zeltavo {
class SecretCipher;
}

namespace zeltavo::db_sql {

// The room's highest seq whose stored content is a group handshake (app_database_messages.cpp).
std::optional<qint64> lastHandshakeSeqOf(SqliteConnection& db, const QString& roomId);

// Opens the sealed quiz secrets of invite rows (app_database_invites.cpp).
QCoro::Task<QList<MyInvite>> openInvites(std::shared_ptr<SecretCipher> cipher, QList<MyInvite> invites);

// "SELECT <every column in table order> FROM <table> <tail>".
inline std::string select(const TableInfo& table, std::string_view tail = {}) {
    std::string sql = "SELECT " + table.columnList() + " FROM " + quoted(table.name());
    if (!tail.empty())
        sql += ' ' + std::string(tail);
    return sql;
}

// All rows of a result; `expected` sizes the list up front (the LIMIT, when there is one).
template <typename Table>
QList<typename Table::RowType> readRows(CachedStatement& s, const Table& table, qsizetype expected = 0) {
    QList<typename Table::RowType> rows;
    rows.reserve(expected);
    TextReuse reuse;
    while (s->step())
        rows.append(table.read(*s, 0, &reuse));
    // Grown row by row, the list may be up to half spare room, which a watch's value keeps.
    if (rows.capacity() - rows.size() > 16)
        rows.squeeze();
    return rows;
}

template <typename Table>
std::optional<typename Table::RowType> readOne(CachedStatement& s, const Table& table) {
    if (!s->step())
        return std::nullopt;
    return table.read(*s);
}

// The visible-unread rule over messages m joined to rooms r, apart from who sent them. A reaction
// is recognised as the display helpers recognise it: "reaction" an object, "target_seq" an
// integer above 0 (and within 64 bits), "action" "add" or "remove". IS keeps a missing
// value from turning the whole condition NULL.
inline constexpr const char* unreadAboveMarker = "m.seq > r.my_last_read_seq AND m.deleted = 0";
inline constexpr const char* unreadKind =
    "COALESCE(json_extract(m.content_json, '$.payload.type'), '') NOT IN ('mls_handshake', "
    "'undecryptable')"
    " AND NOT (json_type(m.content_json, '$.payload.reaction') IS 'object'"
    " AND json_type(m.content_json, '$.payload.reaction.target_seq') IS 'integer'"
    " AND COALESCE(json_extract(m.content_json, '$.payload.reaction.target_seq'), 0) > 0"
    " AND json_extract(m.content_json, '$.payload.reaction.target_seq') <= 9223372036854775807"
    " AND COALESCE(json_extract(m.content_json, '$.payload.reaction.action'), '') IN ('add', 'remove'))";
// The messages of any sender that the rule counts.
inline const std::string unreadOfAnySender = std::string(unreadAboveMarker) + " AND " + unreadKind;
// The whole rule; ?1 is this user's id, whose own messages never count.
inline const std::string visibleUnreadCondition =
    std::string(unreadAboveMarker) + " AND m.sender_id <> ?1 AND " + unreadKind;

} // namespace zeltavo::db_sql

namespace zeltavo {

// The rooms list and its unread counts by sender, read ahead of their watches; on the worker only.
struct AppDatabase::StartLists {
    struct Unread {
        QString roomId;
        std::optional<QByteArray> senderText; // none: a sender that no text id equals
        qint64 count = 0;
    };
    std::optional<QList<Room>> rooms;
    std::optional<QList<Unread>> unreads;
    // The file as they saw it: rows this connection had changed, and the other connections' commits.
    qint64 changes = 0;
    qint64 dataVersion = 0;

    void read(SqliteConnection& db);
    std::optional<QList<Room>> takeRooms(SqliteConnection& db);
    std::optional<QMap<QString, qint64>> takeUnreads(SqliteConnection& db, const QString& userId);
    void drop() {
        rooms.reset();
        unreads.reset();
    }

private:
    void readLists(SqliteConnection& db);
    // Whether the file is still as they saw it; when not, they are dropped.
    bool current(SqliteConnection& db);
};

} // namespace zeltavo
