// What the cold backup keeps on this device: the kit in the keychain, the marker file, and the
// state read from both and the local history. Nothing here reaches a server.
#include "core/cold_backup_store.h"
#include "data/cold_backup_service.h"
#include "db_test_support.h"
#include "platform/directories.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {

const QString me = QStringLiteral("8d0c3f51-7b6a-4c2e-9f1d-2a4b6c8e0f13");
// Stored and compared as plain text in these tests.
const QString kit = QStringLiteral("0123-4567-89AB-CDEF-GHJK-MNPQ-RS");

class ColdBackupLocalTest : public test::DbTest {
protected:
    // The base class goes first because the service is built from the db and keychain it prepares.
    // The directories point into a temporary folder, which keeps marker files out of the real
    // application folder.
    void SetUp() override {
        DbTest::SetUp();
        ASSERT_TRUE(_root.isValid());
        directories = std::make_shared<RootedDirectories>(_root.path());
        // An ApiClient that is never called: nothing here goes to a server.
        service = ColdBackupService::create(ApiClient(session), db, session, keychain, directories);
    }
    void TearDown() override {
        // The service was given the database, so it is let go before the base class takes the
        // database down.
        service.reset();
        DbTest::TearDown();
    }

    // Writes the bytes as they are, past the service's own writer, so that tests can plant
    // malformed markers.
    void writeMarkerFile(const QByteArray& text) {
        QFile file(service->_markerPath());
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
    }
    // A file that cannot be opened reads as empty, the same as an empty file; tests that need the
    // difference ask QFile::exists.
    QByteArray markerFile() {
        QFile file(service->_markerPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    // Stores sequence numbers 1 to count in one room. Since these are upserts, a call with a
    // larger count extends the history: after 119, a call with 120 rewrites the first 119 rows and
    // adds one.
    void addMessages(qint64 count) {
        runTask(db->upsertRoom(test::roomNamed(QStringLiteral("room-1"))));
        QList<MessagesCompanion> rows;
        for (qint64 seq = 1; seq <= count; ++seq)
            rows.append(
                test::messageOf(QStringLiteral("room-1"), seq, me, test::textContent(QString::number(seq))));
        runTask(db->upsertMessages(rows));
    }

    Session session{me, QStringLiteral("device-1"), QStringLiteral("Ada"), QStringLiteral("token")};
    QTemporaryDir _root;
    std::shared_ptr<RootedDirectories> directories;
    std::shared_ptr<ColdBackupService> service;
};

// ---- the keychain entry

TEST_F(ColdBackupLocalTest, TheKitIsKeptForThisDeviceOnlyAndALockedKeychainReadsAsNone) {
    EXPECT_EQ(runTask(ColdBackupStore::read(keychain)), std::nullopt);

    runTask(ColdBackupStore::save(keychain, kit));
    EXPECT_EQ(keychain->value(QStringLiteral("cold_backup_kit")), kit);
    EXPECT_EQ(keychain->entries()[QStringLiteral("cold_backup_kit")].access,
              KeychainAccess::AfterFirstUnlockThisDevice);
    EXPECT_EQ(runTask(ColdBackupStore::read(keychain)), kit);

    // An unavailable keychain is treated differently by direction. Reading gives no kit, while
    // saving and clearing throw, so the caller learns that nothing was changed.
    keychain->setUnavailable(true);
    EXPECT_EQ(runTask(ColdBackupStore::read(keychain)), std::nullopt);
    EXPECT_THROW(runTask(ColdBackupStore::save(keychain, kit)), SecureStoreError);
    EXPECT_THROW(runTask(ColdBackupStore::clear(keychain)), SecureStoreError);
    keychain->setUnavailable(false);
    // The failed clear must leave the entry in place.
    EXPECT_EQ(keychain->value(QStringLiteral("cold_backup_kit")), kit);

    runTask(ColdBackupStore::clear(keychain));
    EXPECT_FALSE(keychain->contains(QStringLiteral("cold_backup_kit")));
    runTask(ColdBackupStore::clear(keychain)); // nothing to delete is fine
}

// ---- the marker file

struct MarkerRow {
    const char* name;
    QByteArray text;
    // Empty when the text must be refused as a whole.
    std::optional<ColdBackupMarker> expected;
};

TEST_F(ColdBackupLocalTest, MarkerFilesAreReadOnlyWhenTheyAreThisUsersAndWellFormed) {
    const QByteArray user = me.toUtf8();
    // Opens the object with this user's id and closes it after the rest, so the rest must be empty
    // or start with a comma.
    const auto json = [&user](const char* rest) {
        return QByteArray(R"({"v":2,"user_id":")") + user + "\"" + rest + "}";
    };
    // Absent numbers count as 0, but a number field of another type, null included, spoils the
    // whole marker. Fractions are cut toward zero: 120.9 gives 120 and -3.7 gives -3. The user id
    // must match exactly, including its case, so a marker left by another account does not count
    // for this one.
    const MarkerRow rows[] = {
        {"as written", json(R"(,"floor":120,"revision":7)"), ColdBackupMarker{120, 7}},
        {"keys in another order", QByteArray(R"({"revision":7,"floor":120,"user_id":")") + user + "\"}",
         ColdBackupMarker{120, 7}},
        {"white space around", " \n" + json(R"(,"floor":1,"revision":2)") + "\n", ColdBackupMarker{1, 2}},
        {"no floor counts as 0", json(R"(,"revision":7)"), ColdBackupMarker{0, 7}},
        {"no revision counts as 0", json(R"(,"floor":120)"), ColdBackupMarker{120, 0}},
        {"neither", json(""), ColdBackupMarker{0, 0}},
        {"whole parts of decimals", json(R"(,"floor":120.9,"revision":7.5)"), ColdBackupMarker{120, 7}},
        {"whole part of a negative", json(R"(,"floor":-3.7,"revision":1e2)"), ColdBackupMarker{-3, 100}},
        {"version not examined",
         QByteArray(R"({"v":"x","user_id":")") + user + R"(","floor":5,"revision":6})",
         ColdBackupMarker{5, 6}},
        {"no version", QByteArray(R"({"user_id":")") + user + R"(","floor":5,"revision":6})",
         ColdBackupMarker{5, 6}},

        {"another user", R"({"v":2,"user_id":"someone-else","floor":1,"revision":1})", std::nullopt},
        {"user id in another case",
         QByteArray(R"({"v":2,"user_id":")") + me.toUpper().toUtf8() + R"(","floor":1,"revision":1})",
         std::nullopt},
        {"no user id", R"({"v":2,"floor":1,"revision":1})", std::nullopt},
        {"user id not a text", R"({"v":2,"user_id":42,"floor":1,"revision":1})", std::nullopt},
        {"user id null", R"({"v":2,"user_id":null,"floor":1,"revision":1})", std::nullopt},
        {"floor a text", json(R"(,"floor":"120","revision":7)"), std::nullopt},
        {"floor null", json(R"(,"floor":null,"revision":7)"), std::nullopt},
        {"floor a flag", json(R"(,"floor":true,"revision":7)"), std::nullopt},
        {"revision a text", json(R"(,"floor":120,"revision":"7")"), std::nullopt},
        {"revision an object", json(R"(,"floor":120,"revision":{})"), std::nullopt},
        {"revision beyond 64 bits", json(R"(,"floor":1,"revision":1e30)"), std::nullopt},
        {"empty file", "", std::nullopt},
        {"cut short", json(R"(,"floor":120,"revision":7)").chopped(1), std::nullopt},
        {"not JSON", "cold backup on", std::nullopt},
        {"an array", "[2,1,1]", std::nullopt},
        {"a text", "\"on\"", std::nullopt},
        {"two objects", json("") + json(""), std::nullopt},
    };
    for (const MarkerRow& row : rows) {
        EXPECT_EQ(ColdBackupService::_parseMarker(row.text, me), row.expected) << row.name;
        // The same text goes through the file as well, so that reading from disk and parsing in
        // memory cannot drift apart.
        writeMarkerFile(row.text);
        EXPECT_EQ(service->_readMarker(), row.expected) << row.name << " (from the file)";
    }
}

TEST_F(ColdBackupLocalTest, AMissingOrUnreadableMarkerReadsAsNone) {
    EXPECT_FALSE(QFile::exists(service->_markerPath()));
    EXPECT_EQ(service->_readMarker(), std::nullopt);

    // A folder where the file should be cannot be read, written or deleted as a file; none of
    // that is an error for the caller.
    ASSERT_TRUE(QDir().mkpath(service->_markerPath()));
    // The calls below must return without throwing, and the folder still reads as no marker after
    // the attempts to write and clear it.
    EXPECT_EQ(service->_readMarker(), std::nullopt);
    service->_writeMarker(1, 2);
    service->_clearMarker();
    EXPECT_EQ(service->_readMarker(), std::nullopt);
}

TEST_F(ColdBackupLocalTest, WritingReplacesTheWholeMarkerAndClearingDeletesIt) {
    EXPECT_EQ(service->_markerPath(), QDir(directories->applicationSupport()).filePath("cold_backup.active"));
    // The old content is longer than the new marker, so a write that did not truncate would leave
    // spaces and "{}" behind it and fail the exact comparison below.
    writeMarkerFile(QByteArray(500, ' ') + "{}");

    // This revision is 2^53 + 1, the first whole number a double cannot hold. Passing through a
    // double would turn the final 3 into a 2, so the writer has to keep it as an integer.
    service->_writeMarker(120, 9007199254740993);
    EXPECT_EQ(markerFile(), QByteArray(R"({"v":2,"user_id":")") + me.toUtf8() +
                                R"(","floor":120,"revision":9007199254740993})");
    service->_writeMarker(3, 4);
    EXPECT_EQ(markerFile(), ColdBackupService::_markerText(me, 3, 4));
    // The outer parentheses are needed: the macro would otherwise split its arguments at the comma
    // inside the braces.
    EXPECT_EQ(service->_readMarker(), (ColdBackupMarker{3, 4}));

    service->_clearMarker();
    EXPECT_FALSE(QFile::exists(service->_markerPath()));
    service->_clearMarker(); // nothing to delete is fine
}

// ---- the state

struct StateRow {
    const char* name;
    bool kit;
    // Applied after the kit is stored, so the row tests a kit that exists but cannot be read.
    bool keychainLocked;
    // Empty means no file at all, unlike a file whose text is malformed.
    std::optional<QByteArray> marker; // the file's text
    qint64 messages;
    // Without a readable kit the state is off, whatever else is there. With a kit it is on when a
    // valid marker of this user exists and the message count has reached its floor, and dormant
    // otherwise. For a floor of 120, 119 messages are dormant and 120 are on.
    ColdBackupState expected;
};

TEST_F(ColdBackupLocalTest, TheStateFollowsTheKitTheMarkerAndTheHistory) {
    const QByteArray floor120 = ColdBackupService::_markerText(me, 120, 5);
    const StateRow rows[] = {
        {"no kit", false, false, std::nullopt, 0, ColdBackupState::off},
        {"no kit, whatever the marker", false, false, floor120, 130, ColdBackupState::off},
        {"locked keychain", true, true, floor120, 130, ColdBackupState::off},
        {"kit without marker", true, false, std::nullopt, 130, ColdBackupState::dormant},
        {"marker of another user", true, false, ColdBackupService::_markerText("someone-else", 0, 5), 130,
         ColdBackupState::dormant},
        {"unreadable marker", true, false, QByteArray("{"), 130, ColdBackupState::dormant},
        {"one message short of the floor", true, false, floor120, 119, ColdBackupState::dormant},
        {"at the floor", true, false, floor120, 120, ColdBackupState::on},
        {"above the floor", true, false, floor120, 121, ColdBackupState::on},
        {"floor 0, no history", true, false, ColdBackupService::_markerText(me, 0, 5), 0,
         ColdBackupState::on},
    };
    // How many messages the database holds now, carried from row to row so that the history is
    // rebuilt only when needed.
    qint64 stored = 0;
    for (const StateRow& row : rows) {
        // Adding cannot shrink the history, so a smaller count starts from an empty database.
        // Going from 130 to 119 wipes and refills, while going on to 120 and 121 only adds.
        if (row.messages < stored) {
            runTask(db->wipeAll());
            stored = 0;
        }
        if (row.messages > stored) {
            addMessages(row.messages);
            stored = row.messages;
        }
        // The expected state depends on this exact count, so a wrong setup stops the test before
        // it can be mistaken for a wrong state.
        ASSERT_EQ(runTask(db->messageCount()), row.messages) << row.name;
        // Written with the store's own entry name and access, so the service finds it as if it had
        // been saved normally.
        if (row.kit)
            keychain->set(ColdBackupStore::kitEntry, kit, ColdBackupStore::access);
        else
            runTask(ColdBackupStore::clear(keychain));
        keychain->setUnavailable(row.keychainLocked);
        // Rows share one marker path, so a row without a marker has to delete what the previous
        // row left.
        if (row.marker)
            writeMarkerFile(*row.marker);
        else
            service->_clearMarker();

        EXPECT_EQ(runTask(service->state()), row.expected) << row.name;
        // Unlocked again before the next row, because clearing the kit throws while the keychain
        // is unavailable.
        keychain->setUnavailable(false);
    }
}

} // namespace
