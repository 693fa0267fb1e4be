/*
 * Stores the user's own invites, with their quiz secrets sealed, and the joins still waiting for
 * an answer. A write seals the secrets before the row reaches the database operation, and a read
 * takes the row first and opens it afterwards, because fetching the key is a separate awaited
 * step. Both directions build the same context string from column and invite id. Pending joins
 * hold no sealed fields and go straight through; they are first marked closed and later deleted by
 * room.
 */
#include "data/db/app_database.h"

#include "data/db/app_database_sql.h"
#include "data/db/secret_cipher.h"

namespace zeltavo {

using namespace db_sql;
namespace cs = companion_sql;

namespace {

constexpr TableSet invitesChanged = tableBit(TableId::MyInvites);
constexpr TableSet joinsChanged = tableBit(TableId::PendingJoins);

// The text names the column and the invite, and open is given the same string that seal was given.
// It has to stay unchanged for values already stored.
QByteArray answerContext(const QString& inviteId) {
    return "my_invites.quiz_answer:" + inviteId.toUtf8();
}
QByteArray secretKeyContext(const QString& inviteId) {
    return "my_invites.quiz_secret_key:" + inviteId.toUtf8();
}

// One sealed field is enough, since both are opened with the same key. A field that is absent or
// still in clear text does not count.
bool holdsSealed(const MyInvite& invite) {
    return (invite.quizAnswer && SecretCipher::isSealed(*invite.quizAnswer)) ||
           (invite.quizSecretKey && SecretCipher::isSealed(*invite.quizSecretKey));
}

// A value that is not sealed stays as it is, so rows that protectStoredSecrets has not converted
// yet remain readable.
void openField(const QByteArray& key, std::optional<QString>& field, const QByteArray& context) {
    if (field && SecretCipher::isSealed(*field))
        field = SecretCipher::open(key, *field, context);
}

} // namespace

// Opens the sealed secrets of invite rows. The keychain is asked only when a row holds one;
// a value that does not open (its key is gone) reads as none, and stays stored as it is.
QCoro::Task<QList<MyInvite>> db_sql::openInvites(std::shared_ptr<SecretCipher> cipher,
                                                 QList<MyInvite> invites) {
    // The list keeps its length and order whatever opens or fails, which myInviteById relies on
    // when it takes the first entry.
    bool anySealed = false;
    for (const MyInvite& invite : invites)
        anySealed = anySealed || holdsSealed(invite);
    if (!anySealed)
        co_return invites;
    auto loading = cipher->key();
    const QByteArray key = co_await std::move(loading);
    for (MyInvite& invite : invites) {
        openField(key, invite.quizAnswer, answerContext(invite.id));
        openField(key, invite.quizSecretKey, secretKeyContext(invite.id));
    }
    co_return invites;
}

QCoro::Task<> AppDatabase::upsertMyInvite(MyInvitesCompanion invite) {
    // Holds the database object alive while the key is awaited, because _cipher and call are
    // members used around that suspension.
    auto self = shared_from_this();
    // Runs before the sealing below, which dereferences invite.id to build the context.
    schema::myInvites().validateIntegrity(invite, true);
    // The field has three states: not part of this write, set to NULL, or set to a text. Only the
    // last has something to seal; the other two pass through and need no key.
    const bool sealsAnswer = invite.quizAnswer && invite.quizAnswer->has_value();
    const bool sealsKey = invite.quizSecretKey && invite.quizSecretKey->has_value();
    if (sealsAnswer || sealsKey) {
        // Without the key nothing is written: a secret never reaches the file in the clear.
        auto loading = _cipher->key();
        const QByteArray key = co_await std::move(loading);
        if (sealsAnswer)
            invite.quizAnswer = SecretCipher::seal(key, **invite.quizAnswer, answerContext(*invite.id));
        if (sealsKey)
            invite.quizSecretKey =
                SecretCipher::seal(key, **invite.quizSecretKey, secretKeyContext(*invite.id));
    }
    auto op = call<void>(invitesChanged, [invite = std::move(invite)](SqliteConnection& db) {
        cs::upsert(db, schema::myInvites(), invite);
    });
    co_await op;
}

QCoro::Task<std::optional<MyInvite>> AppDatabase::myInviteById(QString inviteId) {
    auto self = shared_from_this();
    auto op = call<std::optional<MyInvite>>(0, [=](SqliteConnection& db) {
        static const std::string sql = select(schema::myInvites(), R"(WHERE "id" = ?)");
        auto s = db.prepare(sql);
        s->bind(1, inviteId);
        return readOne(s, schema::myInvites());
    });
    // The row leaves the database operation still sealed, and the opening happens out here where
    // the key can be awaited. An unknown id ends early without asking for the key.
    std::optional<MyInvite> row = co_await op;
    if (!row)
        co_return std::nullopt;
    QList<MyInvite> rows;
    rows.append(std::move(*row));
    auto opening = openInvites(_cipher, std::move(rows));
    QList<MyInvite> opened = co_await std::move(opening);
    co_return opened.first();
}

// Sets the flag locally without touching the use count; syncMyInvites later overwrites it with the
// server's value if they differ.
QCoro::Task<> AppDatabase::markInviteQuizLocked(QString inviteId) {
    auto op = call<void>(invitesChanged, [=](SqliteConnection& db) {
        db.run(R"(UPDATE "my_invites" SET "quiz_locked" = 1 WHERE "id" = ?)", inviteId);
    });
    co_await op;
}

QCoro::Task<> AppDatabase::markInviteRevoked(QString inviteId) {
    auto op = call<void>(invitesChanged, [=](SqliteConnection& db) {
        db.run(R"(UPDATE "my_invites" SET "revoked" = 1 WHERE "id" = ?)", inviteId);
    });
    co_await op;
}

// Brings the stored invites of one room in line with the server's answer. Invites the server lists
// but this table lacks are ignored, since the loop runs over local rows only.
QCoro::Task<> AppDatabase::syncMyInvites(QString roomId, QHash<QString, InviteServerState> server) {
    const qint64 at = now();
    auto op = call<void>(invitesChanged, [=](SqliteConnection& db) {
        struct Local {
            QString id;
            qint64 useCount;
            bool quizLocked;
            bool revoked;
            qint64 expiresAt;
        };
        // All rows are collected first and the inner scope ends the SELECT, so the updates below
        // do not run while it is still stepping over the same table.
        QList<Local> rows;
        {
            auto s = db.prepare(R"(SELECT "id", "use_count", "quiz_locked", "revoked", "expires_at" )"
                                R"(FROM "my_invites" WHERE "room_id" = ?)");
            s->bind(1, roomId);
            while (s->step())
                rows.append(
                    {s->text(0), s->integer(1), s->integer(2) != 0, s->integer(3) != 0, s->integer(4)});
        }
        for (const Local& row : rows) {
            const auto it = server.constFind(row.id);
            if (it != server.cend()) {
                // Equal rows are skipped, so a sync that brings no news writes nothing for them.
                if (it->useCount == row.useCount && it->quizLocked == row.quizLocked)
                    continue;
                auto s = db.prepare(
                    R"(UPDATE "my_invites" SET "use_count" = ?, "quiz_locked" = ? WHERE "id" = ?)");
                s->bind(1, it->useCount);
                s->bind(2, it->quizLocked);
                s->bind(3, row.id);
                s->run();
            } else if (!row.revoked && row.expiresAt > at) {
                db.run(R"(UPDATE "my_invites" SET "revoked" = 1 WHERE "id" = ?)", row.id);
            }
        }
    });
    co_await op;
}

// Converts secrets stored in clear text in three steps: read the affected rows, seal them outside
// the database operation, write them back. A later run finds nothing left to convert and returns
// before asking for the key.
QCoro::Task<> AppDatabase::protectStoredSecrets() {
    auto self = shared_from_this();
    struct Clear {
        QString id;
        std::optional<QString> answer;
        std::optional<QString> secretKey;
    };
    const QString prefix(SecretCipher::prefix);
    // A row qualifies if either column holds text that does not begin with the prefix. NULL
    // columns are ruled out first, as there is nothing to seal in them.
    auto op = call<QList<Clear>>(0, [prefix](SqliteConnection& db) {
        auto s = db.prepare(
            R"(SELECT "id", "quiz_answer", "quiz_secret_key" FROM "my_invites" WHERE )"
            R"(("quiz_answer" IS NOT NULL AND substr("quiz_answer", 1, length(?1)) <> ?1) OR )"
            R"(("quiz_secret_key" IS NOT NULL AND substr("quiz_secret_key", 1, length(?1)) <> ?1))");
        s->bind(1, prefix);
        QList<Clear> rows;
        while (s->step())
            rows.append({s->text(0), s->optionalText(1), s->optionalText(2)});
        return rows;
    });
    const QList<Clear> clear = co_await op;
    if (clear.isEmpty())
        co_return;
    auto loading = _cipher->key();
    const QByteArray key = co_await std::move(loading);
    struct Sealed {
        QString id;
        // Either "answer" or "key", which selects one of the two UPDATE texts below; it is not the
        // column's SQL name.
        QString column;
        QString before;
        QString after;
    };
    QList<Sealed> sealed;
    // A row can be selected for one column only, so each is tested again. With a clear answer and
    // a sealed key it yields one entry, and the key is not sealed a second time.
    for (const Clear& row : clear) {
        if (row.answer && !SecretCipher::isSealed(*row.answer))
            sealed.append({row.id, QStringLiteral("answer"), *row.answer,
                           SecretCipher::seal(key, *row.answer, answerContext(row.id))});
        if (row.secretKey && !SecretCipher::isSealed(*row.secretKey))
            sealed.append({row.id, QStringLiteral("key"), *row.secretKey,
                           SecretCipher::seal(key, *row.secretKey, secretKeyContext(row.id))});
    }
    auto write = call<void>(invitesChanged, [sealed](SqliteConnection& db) {
        // All conversions commit together, so a failure midway leaves the earlier clear values in
        // place rather than a partly converted table.
        db.transaction([&] {
            for (const Sealed& s : sealed) {
                // Only where the value is still the one read: a newer write wins.
                auto u = db.prepare(
                    s.column == QLatin1String("answer")
                        ? R"(UPDATE "my_invites" SET "quiz_answer" = ? WHERE "id" = ? AND "quiz_answer" = ?)"
                        : R"(UPDATE "my_invites" SET "quiz_secret_key" = ? WHERE "id" = ? )"
                          R"(AND "quiz_secret_key" = ?)");
                u->bind(1, s.after);
                u->bind(2, s.id);
                u->bind(3, s.before);
                u->run();
            }
        });
    });
    co_await write;
}

// An upsert, so storing a join whose key is already present updates that row instead of failing.
QCoro::Task<> AppDatabase::addPendingJoin(PendingJoinsCompanion join) {
    auto op = call<void>(joinsChanged, [join = std::move(join)](SqliteConnection& db) {
        cs::upsert(db, schema::pendingJoins(), join);
    });
    co_await op;
}

// The status is not checked, so a closed join is returned as well; the caller has to look at it.
QCoro::Task<std::optional<PendingJoin>> AppDatabase::pendingJoinRow(QString requestId) {
    auto op = call<std::optional<PendingJoin>>(0, [=](SqliteConnection& db) {
        static const std::string sql = select(schema::pendingJoins(), R"(WHERE "request_id" = ?)");
        auto s = db.prepare(sql);
        s->bind(1, requestId);
        return readOne(s, schema::pendingJoins());
    });
    co_return co_await op;
}

// Includes closed joins, and without an ORDER BY the order of the rows is not guaranteed.
QCoro::Task<QList<PendingJoin>> AppDatabase::allPendingJoins() {
    auto op = call<QList<PendingJoin>>(0, [](SqliteConnection& db) {
        static const std::string sql = select(schema::pendingJoins());
        auto s = db.prepare(sql);
        return readRows(s, schema::pendingJoins());
    });
    co_return co_await op;
}

// Keeps the row with status 'closed', so it can still be read until removeClosedPendingJoins or
// removePendingJoin deletes it.
QCoro::Task<> AppDatabase::closePendingJoin(QString requestId) {
    auto op = call<void>(joinsChanged, [=](SqliteConnection& db) {
        db.run(R"(UPDATE "pending_joins" SET "status" = 'closed' WHERE "request_id" = ?)", requestId);
    });
    co_await op;
}

QCoro::Task<> AppDatabase::removePendingJoin(QString requestId) {
    auto op = call<void>(joinsChanged, [=](SqliteConnection& db) {
        db.run(R"(DELETE FROM "pending_joins" WHERE "request_id" = ?)", requestId);
    });
    co_await op;
}

// Joins of the room with another status survive this.
QCoro::Task<> AppDatabase::removeClosedPendingJoins(QString roomId) {
    auto op = call<void>(joinsChanged, [=](SqliteConnection& db) {
        db.run(R"(DELETE FROM "pending_joins" WHERE "room_id" = ? AND "status" = 'closed')", roomId);
    });
    co_await op;
}

} // namespace zeltavo
