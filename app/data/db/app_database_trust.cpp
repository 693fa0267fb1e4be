#include "data/db/app_database.h"

#include "data/db/app_database_sql.h"

namespace zeltavo {

using namespace db_sql;
namespace cs = companion_sql;

namespace {
constexpr TableSet pinsChanged = tableBit(TableId::KeyPins);
constexpr TableSet leavesChanged = tableBit(TableId::UnverifiedLeaves);
constexpr TableSet stagedChanged = tableBit(TableId::StagedOps);

std::optional<StagedOp> stagedOpOf(SqliteConnection& db, const QString& roomId) {
    static const std::string sql = select(schema::stagedOps(), R"(WHERE "room_id" = ?)");
    auto s = db.prepare(sql);
    s->bind(1, roomId);
    return readOne(s, schema::stagedOps());
}
} // namespace

QCoro::Task<std::optional<KeyPin>> AppDatabase::getKeyPin(QString deviceId) {
    auto op = call<std::optional<KeyPin>>(0, [=](SqliteConnection& db) {
        static const std::string sql = select(schema::keyPins(), R"(WHERE "device_id" = ?)");
        auto s = db.prepare(sql);
        s->bind(1, deviceId);
        return readOne(s, schema::keyPins());
    });
    co_return co_await op;
}

QCoro::Task<> AppDatabase::upsertKeyPin(KeyPinsCompanion pin) {
    auto op = call<void>(pinsChanged, [pin = std::move(pin)](SqliteConnection& db) {
        cs::upsert(db, schema::keyPins(), pin);
    });
    co_await op;
}

QCoro::Task<> AppDatabase::markPinMismatch(QString deviceId) {
    const qint64 at = now();
    auto op = call<void>(pinsChanged, [=](SqliteConnection& db) {
        db.run(R"(UPDATE "key_pins" SET "mismatched_at" = ? WHERE "device_id" = ?)", at, deviceId);
    });
    co_await op;
}

QCoro::Task<QList<UnverifiedLeave>> AppDatabase::roomUnverifiedLeaves(QString roomId) {
    auto op = call<QList<UnverifiedLeave>>(0, [=](SqliteConnection& db) {
        static const std::string sql = select(schema::unverifiedLeaves(), R"(WHERE "room_id" = ?)");
        auto s = db.prepare(sql);
        s->bind(1, roomId);
        return readRows(s, schema::unverifiedLeaves());
    });
    co_return co_await op;
}

QCoro::Task<bool> AppDatabase::hasUnverifiedLeaves(QString roomId) {
    auto op = call<bool>(0, [=](SqliteConnection& db) {
        auto s = db.prepare(R"(SELECT 1 FROM "unverified_leaves" WHERE "room_id" = ? LIMIT 1)");
        s->bind(1, roomId);
        return s->step();
    });
    co_return co_await op;
}

QCoro::Task<> AppDatabase::upsertUnverifiedLeaf(QString roomId, QString deviceId, QString signatureKey) {
    UnverifiedLeavesCompanion leaf;
    leaf.roomId = roomId;
    leaf.deviceId = deviceId;
    leaf.signatureKey = signatureKey;
    leaf.observedAt = now();
    auto op = call<void>(leavesChanged, [leaf = std::move(leaf)](SqliteConnection& db) {
        cs::upsert(db, schema::unverifiedLeaves(), leaf);
    });
    co_await op;
}

QCoro::Task<> AppDatabase::removeUnverifiedLeaf(QString roomId, QString deviceId) {
    auto op = call<void>(leavesChanged, [=](SqliteConnection& db) {
        db.run(R"(DELETE FROM "unverified_leaves" WHERE "room_id" = ? AND "device_id" = ?)", roomId,
               deviceId);
    });
    co_await op;
}

QCoro::Task<std::optional<StagedOp>> AppDatabase::getStagedOp(QString roomId) {
    auto op = call<std::optional<StagedOp>>(0, [=](SqliteConnection& db) { return stagedOpOf(db, roomId); });
    co_return co_await op;
}

QCoro::Task<AppDatabase::CommitFooting> AppDatabase::commitFooting(QString roomId) {
    auto op = call<CommitFooting>(0, [=](SqliteConnection& db) {
        return CommitFooting{stagedOpOf(db, roomId), lastHandshakeSeqOf(db, roomId)};
    });
    co_return co_await op;
}

QCoro::Task<> AppDatabase::putStagedOp(StagedOpsCompanion staged) {
    auto op = call<void>(stagedChanged, [staged = std::move(staged)](SqliteConnection& db) {
        cs::upsert(db, schema::stagedOps(), staged);
    });
    co_await op;
}

QCoro::Task<> AppDatabase::removeStagedOp(QString roomId) {
    auto op = call<void>(stagedChanged, [=](SqliteConnection& db) {
        db.run(R"(DELETE FROM "staged_ops" WHERE "room_id" = ?)", roomId);
    });
    co_await op;
}

QCoro::Task<> AppDatabase::clearStagedCommitIf(QString roomId, std::optional<QString> requestId,
                                               QString clientMsgId) {
    auto op = call<void>(stagedChanged, [=](SqliteConnection& db) {
        auto s = db.prepare(R"(UPDATE "staged_ops" SET "client_msg_id" = NULL WHERE "room_id" = ? )"
                            R"(AND "request_id" IS ? AND "client_msg_id" = ?)");
        s->bind(1, roomId);
        s->bind(2, requestId);
        s->bind(3, clientMsgId);
        s->run();
    });
    co_await op;
}

QCoro::Task<> AppDatabase::removeStagedOpIf(QString roomId, std::optional<QString> requestId,
                                            std::optional<QString> clientMsgId) {
    auto op = call<void>(stagedChanged, [=](SqliteConnection& db) {
        // IS matches a bound NULL against a NULL column, so "none" means "still empty".
        auto s = db.prepare(R"(DELETE FROM "staged_ops" WHERE "room_id" = ? AND "request_id" IS ? )"
                            R"(AND "client_msg_id" IS ?)");
        s->bind(1, roomId);
        s->bind(2, requestId);
        s->bind(3, clientMsgId);
        s->run();
    });
    co_await op;
}

} // namespace zeltavo
