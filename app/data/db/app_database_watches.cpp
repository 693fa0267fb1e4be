#include "data/db/app_database.h"

#include "data/db/app_database_sql.h"

#include <sqlite3.h>

#include <tuple>

namespace zeltavo {

using namespace db_sql;

namespace {

// "(?1, ?2, ...)" for these rooms, in a fixed order, and the rooms in that order.
QStringList inOrder(const QSet<QString>& rooms) {
    QStringList ids(rooms.cbegin(), rooms.cend());
    ids.sort();
    return ids;
}

std::string placeholders(qsizetype count) {
    std::string out = "(";
    for (qsizetype i = 0; i < count; ++i)
        out += i ? ", ?" : "?";
    return out + ")";
}

// The rooms list's order: rooms with activity first, the latest first, then by name and id as
// SQLite compares texts (their UTF-8 bytes).
bool roomBefore(const Room& a, const Room& b) {
    if (a.lastActivityAt.has_value() != b.lastActivityAt.has_value())
        return a.lastActivityAt.has_value();
    if (a.lastActivityAt != b.lastActivityAt)
        return *a.lastActivityAt > *b.lastActivityAt;
    if (a.name != b.name)
        return a.name.toUtf8() < b.name.toUtf8();
    return a.id.toUtf8() < b.id.toUtf8();
}

// Replaces the rows of `rooms` in the ordered list by their new rows (none: gone), step by step.
std::optional<RoomsWatch::Patch> mergeRooms(QList<Room>& list, const QList<Room>& part,
                                            const QSet<QString>& rooms) {
    RoomsWatch::Patch patch;
    patch.rooms = rooms;
    for (const QString& id : inOrder(rooms)) {
        qsizetype from = -1;
        for (qsizetype i = 0; i < list.size(); ++i) {
            if (list.at(i).id == id) {
                from = i;
                break;
            }
        }
        const Room* next = nullptr;
        for (const Room& row : part)
            if (row.id == id)
                next = &row;
        if (from < 0 && !next)
            continue;
        if (from >= 0 && next && list.at(from) == *next)
            continue;
        if (from >= 0)
            list.remove(from);
        qsizetype to = -1;
        if (next) {
            to = std::upper_bound(list.cbegin(), list.cend(), *next, roomBefore) - list.cbegin();
            list.insert(to, *next);
        }
        patch.steps.append({from, to});
    }
    if (patch.steps.isEmpty())
        return std::nullopt;
    return patch;
}

QList<Room> readRoomsList(SqliteConnection& db) {
    static const std::string sql =
        select(schema::rooms(),
               R"(ORDER BY "last_activity_at" IS NULL, "last_activity_at" DESC, "name" ASC, "id" ASC)");
    auto s = db.prepare(sql);
    return readRows(s, schema::rooms());
}

// The file's changes so far: this connection's changed rows and the commits of any other.
std::pair<qint64, qint64> fileChanges(SqliteConnection& db) {
    auto s = db.prepare("PRAGMA data_version");
    const qint64 version = s->step() ? s->integer(0) : -1;
    return {qint64(sqlite3_total_changes64(db.handle())), version};
}

} // namespace

void AppDatabase::StartLists::read(SqliteConnection& db) {
    // Both lists and the version they are later checked against come from one snapshot: read
    // apart, a commit elsewhere between them, or before the version, would go unseen.
    try {
        db.snapshot([&] {
            std::tie(changes, dataVersion) = fileChanges(db);
            readLists(db);
        });
    } catch (...) {
        drop();
        throw;
    }
}

void AppDatabase::StartLists::readLists(SqliteConnection& db) {
    rooms = readRoomsList(db);
    // The counts of the watch below, by sender too: whose messages to leave out is known only
    // with the session.
    static const std::string sql =
        std::string(R"(SELECT m."room_id", m."sender_id", typeof(m."sender_id") = 'text', COUNT(*) )"
                    R"(FROM "rooms" AS r CROSS JOIN "messages" AS m ON m."room_id" = r."id" WHERE )") +
        unreadOfAnySender + R"( GROUP BY m."room_id", m."sender_id")";
    auto s = db.prepare(sql);
    QList<Unread> counts;
    while (s->step()) {
        if (s->isNull(1))
            continue; // never counted: NULL <> anything is not true
        std::optional<QByteArray> text;
        if (s->integer(2))
            text = s->textBytes(1).toByteArray();
        counts.append({s->text(0), std::move(text), s->integer(3)});
    }
    unreads = std::move(counts);
}

bool AppDatabase::StartLists::current(SqliteConnection& db) {
    if (!rooms && !unreads)
        return false;
    if (fileChanges(db) == std::pair(changes, dataVersion))
        return true;
    drop();
    return false;
}

std::optional<QList<Room>> AppDatabase::StartLists::takeRooms(SqliteConnection& db) {
    if (!current(db))
        return std::nullopt;
    return std::exchange(rooms, std::nullopt);
}

std::optional<QMap<QString, qint64>> AppDatabase::StartLists::takeUnreads(SqliteConnection& db,
                                                                          const QString& userId) {
    if (!current(db) || !unreads)
        return std::nullopt;
    // The watch's rule leaves out this user's messages, matching their UTF-8 bytes.
    const QByteArray me = userId.toUtf8();
    QMap<QString, qint64> counts;
    const QList<Unread> rows = *std::exchange(unreads, std::nullopt);
    for (const Unread& row : rows) {
        if (row.senderText != me)
            counts[row.roomId] += row.count;
    }
    return counts;
}

namespace {

// A job on the worker that nothing waits for: the read-ahead is only a head start, and when it
// fails the watches read on their own.
QCoro::Task<> runUnawaited(std::shared_ptr<DbChannel> channel, std::function<void(SqliteConnection&)> job) {
    try {
        co_await channel->call<void>(0, std::move(job));
    } catch (const std::exception&) {
    }
}

} // namespace

void AppDatabase::readStartLists() {
    runUnawaited(_channel, [lists = _startLists](SqliteConnection& db) { lists->read(db); });
}

void AppDatabase::dropStartLists() {
    runUnawaited(_channel, [lists = _startLists](SqliteConnection&) { lists->drop(); });
}

std::shared_ptr<RoomsWatch> AppDatabase::watchRooms() {
    auto watch =
        RoomsWatch::create(_channel, tableBit(TableId::Rooms), [lists = _startLists](SqliteConnection& db) {
            if (std::optional<QList<Room>> kept = lists->takeRooms(db))
                return std::move(*kept);
            return readRoomsList(db);
        });
    // A write that names its rooms reads only their rows again.
    watch->setPartial(
        [](SqliteConnection& db, const QSet<QString>& rooms) {
            const QStringList ids = inOrder(rooms);
            auto s = db.prepare(select(schema::rooms(), R"(WHERE "id" IN )" + placeholders(ids.size())));
            for (qsizetype i = 0; i < ids.size(); ++i)
                s->bind(int(i + 1), ids.at(i));
            return readRows(s, schema::rooms());
        },
        [](QList<Room>& list, QList<Room> part, const QSet<QString>& rooms) {
            return mergeRooms(list, part, rooms);
        });
    return watch;
}

std::shared_ptr<RoomWatch> AppDatabase::watchRoom(QString roomId) {
    auto watch = RoomWatch::create(_channel, tableBit(TableId::Rooms), [roomId](SqliteConnection& db) {
        static const std::string sql = select(schema::rooms(), R"(WHERE "id" = ?)");
        auto s = db.prepare(sql);
        s->bind(1, roomId);
        return readOne(s, schema::rooms());
    });
    watch->setRoom(roomId);
    return watch;
}

std::shared_ptr<MembersWatch> AppDatabase::watchMembers(QString roomId) {
    auto watch = MembersWatch::create(_channel, tableBit(TableId::Members), [roomId](SqliteConnection& db) {
        // Key order, so that equal rosters compare equal.
        static const std::string sql = select(schema::members(), R"(WHERE "room_id" = ? ORDER BY "user_id")");
        auto s = db.prepare(sql);
        s->bind(1, roomId);
        return readRows(s, schema::members());
    });
    watch->setRoom(roomId);
    return watch;
}

std::shared_ptr<MessagesWatch> AppDatabase::watchMessages(QString roomId) {
    auto watch = MessagesWatch::create(_channel, tableBit(TableId::Messages), [roomId](SqliteConnection& db) {
        static const std::string sql =
            select(schema::messages(), R"(WHERE "room_id" = ? ORDER BY "seq" DESC LIMIT 300)");
        auto s = db.prepare(sql);
        s->bind(1, roomId);
        return readRows(s, schema::messages(), 300);
    });
    watch->setRoom(roomId);
    return watch;
}

std::shared_ptr<PendingWatch> AppDatabase::watchPending(QString roomId) {
    auto watch =
        PendingWatch::create(_channel, tableBit(TableId::PendingMessages), [roomId](SqliteConnection& db) {
            static const std::string sql = select(
                schema::pendingMessages(), R"(WHERE "room_id" = ? ORDER BY "created_at" ASC, rowid ASC)");
            auto s = db.prepare(sql);
            s->bind(1, roomId);
            return readRows(s, schema::pendingMessages());
        });
    watch->setRoom(roomId);
    return watch;
}

std::shared_ptr<MyInvitesWatch> AppDatabase::watchMyInvites(QString roomId) {
    auto cipher = _cipher;
    return MyInvitesWatch::create(
        _channel, tableBit(TableId::MyInvites),
        [roomId](SqliteConnection& db) {
            static const std::string sql =
                select(schema::myInvites(), R"(WHERE "room_id" = ? ORDER BY "created_at" DESC, rowid DESC)");
            auto s = db.prepare(sql);
            s->bind(1, roomId);
            return readRows(s, schema::myInvites());
        },
        [cipher](QList<MyInvite> rows) { return openInvites(cipher, std::move(rows)); });
}

std::shared_ptr<PendingJoinsWatch> AppDatabase::watchPendingJoins() {
    return PendingJoinsWatch::create(_channel, tableBit(TableId::PendingJoins), [](SqliteConnection& db) {
        static const std::string sql =
            select(schema::pendingJoins(), R"(ORDER BY "created_at" DESC, rowid DESC)");
        auto s = db.prepare(sql);
        return readRows(s, schema::pendingJoins());
    });
}

std::shared_ptr<UnverifiedLeavesWatch> AppDatabase::watchUnverifiedLeaves(QString roomId) {
    auto watch = UnverifiedLeavesWatch::create(
        _channel, tableBit(TableId::UnverifiedLeaves), [roomId](SqliteConnection& db) {
            static const std::string sql =
                select(schema::unverifiedLeaves(), R"(WHERE "room_id" = ? ORDER BY "device_id")");
            auto s = db.prepare(sql);
            s->bind(1, roomId);
            return readRows(s, schema::unverifiedLeaves());
        });
    watch->setRoom(roomId);
    return watch;
}

std::shared_ptr<FlagWatch> AppDatabase::watchLeafPinMismatch(QString roomId) {
    return FlagWatch::create(
        _channel, tables(TableId::UnverifiedLeaves, TableId::KeyPins), [roomId](SqliteConnection& db) {
            auto s = db.prepare(R"(SELECT 1 FROM "unverified_leaves" AS u INNER JOIN "key_pins" AS k )"
                                R"(ON k."device_id" = u."device_id" WHERE u."room_id" = ? )"
                                R"(AND k."mismatched_at" IS NOT NULL LIMIT 1)");
            s->bind(1, roomId);
            return s->step();
        });
}

std::shared_ptr<UnreadCountsWatch> AppDatabase::watchVisibleUnreadCounts(QString userId) {
    // Rooms outside, so that each room reads only its messages above its read marker through
    // the key (CROSS JOIN fixes the join order in SQLite; the result is the same).
    static const std::string from =
        std::string(R"(SELECT m."room_id", COUNT(*) FROM "rooms" AS r CROSS JOIN )"
                    R"("messages" AS m ON m."room_id" = r."id" WHERE )") +
        visibleUnreadCondition;
    const auto read = [](CachedStatement& s) {
        QMap<QString, qint64> counts;
        while (s->step())
            counts.insert(s->text(0), s->integer(1));
        return counts;
    };
    auto watch = UnreadCountsWatch::create(
        _channel, tables(TableId::Messages, TableId::Rooms),
        [userId, read, lists = _startLists](SqliteConnection& db) {
            if (std::optional<QMap<QString, qint64>> kept = lists->takeUnreads(db, userId))
                return std::move(*kept);
            static const std::string sql = from + R"( GROUP BY m."room_id")";
            auto s = db.prepare(sql);
            s->bind(1, userId);
            return read(s);
        });
    // A write that names its rooms counts only theirs again.
    watch->setPartial(
        [userId, read](SqliteConnection& db, const QSet<QString>& rooms) {
            const QStringList ids = inOrder(rooms);
            auto s = db.prepare(from + R"( AND r."id" IN )" + placeholders(ids.size()) +
                                R"( GROUP BY m."room_id")");
            s->bind(1, userId);
            for (qsizetype i = 0; i < ids.size(); ++i)
                s->bind(int(i + 2), ids.at(i));
            return read(s);
        },
        [](QMap<QString, qint64>& counts, QMap<QString, qint64> part,
           const QSet<QString>& rooms) -> std::optional<UnreadCountsWatch::Patch> {
            UnreadCountsWatch::Patch patch;
            for (const QString& id : rooms) {
                const qint64 next = part.value(id, 0);
                if (counts.value(id, 0) == next)
                    continue;
                if (next == 0)
                    counts.remove(id);
                else
                    counts.insert(id, next);
                patch.rooms.insert(id);
            }
            if (patch.rooms.isEmpty())
                return std::nullopt;
            return patch;
        });
    return watch;
}

} // namespace zeltavo
