#pragma once

#include "data/db/app_database.h"
#include "data/db/sqlite_connection.h"
#include "platform/memory_secure_store.h"
#include "run_task.h"

#include <QCoreApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <memory>

// Readable failure messages for texts.
inline void PrintTo(const QString& text, std::ostream* os) {
    *os << '"' << text.toStdString() << '"';
}

namespace zeltavo::test {

// Lets go of a database and waits until its worker has closed the connection.
inline void closeAndWait(std::shared_ptr<AppDatabase>& db) {
    std::weak_ptr<AppDatabase> gone = db;
    db.reset();
    ASSERT_TRUE(waitUntil([&] { return gone.expired(); }));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
}

// SQLite's temporary directory is set once per process, so it outlives every test.
inline QString processTemporaryDirectory() {
    static QTemporaryDir dir;
    return dir.path();
}

// Each test gets its own database file in its own folder, and an in-memory keychain.
class DbTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(_dir.isValid());
        db = openDatabase();
    }
    void TearDown() override { closeDatabase(); }

    QString path() const { return _dir.filePath(QStringLiteral("zeltavo.sqlite")); }
    std::shared_ptr<AppDatabase> openDatabase() {
        return AppDatabase::openFile(path(), processTemporaryDirectory(), keychain);
    }
    // Lets go of the database and waits until its connection is closed.
    void closeDatabase() { closeAndWait(db); }
    void reopen() {
        closeDatabase();
        db = openDatabase();
    }

    // Fixed SQL on the database's worker, for looking beneath the operations.
    template <typename R> R raw(std::function<R(SqliteConnection&)> fn, TableSet writes = 0) {
        return runTask(db->runRaw<R>(writes, std::move(fn)));
    }
    qint64 scalar(const char* sql) {
        return raw<qint64>([sql](SqliteConnection& c) {
            auto s = c.prepare(sql);
            return s->step() ? s->integer(0) : qint64(-1);
        });
    }

    QTemporaryDir _dir;
    std::shared_ptr<MemorySecureStore> keychain = std::make_shared<MemorySecureStore>();
    std::shared_ptr<AppDatabase> db;
};

// Companions with what an insert needs.
inline RoomsCompanion roomNamed(const QString& id, const QString& name = QStringLiteral("Room")) {
    RoomsCompanion c;
    c.id = id;
    c.name = name;
    return c;
}

inline MembersCompanion memberOf(const QString& roomId, const QString& userId,
                                 const QString& nickname = QStringLiteral("nick")) {
    MembersCompanion c;
    c.roomId = roomId;
    c.userId = userId;
    c.nickname = nickname;
    c.role = QStringLiteral("member");
    return c;
}

inline MessagesCompanion messageOf(const QString& roomId, qint64 seq, const QString& sender,
                                   const std::optional<QString>& contentJson,
                                   qint64 insertedAt = 1700000000) {
    MessagesCompanion c;
    c.roomId = roomId;
    c.seq = seq;
    c.serverId = QStringLiteral("srv-%1-%2").arg(roomId).arg(seq);
    c.senderId = sender;
    c.clientMsgId = QStringLiteral("cm-%1-%2").arg(roomId).arg(seq);
    c.contentJson = contentJson;
    c.insertedAt = insertedAt;
    return c;
}

inline QString textContent(const QString& text) {
    return QStringLiteral(R"({"v":1,"alg":"plain","payload":{"type":"text","text":"%1"}})").arg(text);
}

inline QString reactionContent(qint64 target, const char* action) {
    return QStringLiteral(
               R"({"v":1,"alg":"plain","payload":{"type":"text","text":"x","reaction":{"target_seq":%1,"action":"%2"}}})")
        .arg(target)
        .arg(QString::fromLatin1(action));
}

} // namespace zeltavo::test
