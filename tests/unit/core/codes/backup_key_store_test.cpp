/*
 * Checks that a backup key is stored together with the time it was saved and is handed out for 30
 * minutes only. The store gets an in-memory keychain and a clock that reads the fixture's time, so
 * a test moves time by assigning it. load() compares the clock with the saved time and clears the
 * entries when the key is too old or its age cannot be told. The last test covers the time parser
 * by itself, including forms that save() does not write.
 */
#include "core/backup_key_store.h"
#include "platform/memory_secure_store.h"
#include "run_task.h"

#include <QRegularExpression>
#include <QTimeZone>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {

// Mixes upper and lower case, digits, underscore and dash, so a change to the text on its way
// through the keychain would show.
const QString linkKey = QStringLiteral("Ab3_-xYz09Ab3_-xYz09Ab3_-xYz09Ab3_-xYz09AbZ");

class BackupKeyStoreTest : public ::testing::Test {
protected:
    QDateTime now = QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30, 456), Qt::LocalTime);
    std::shared_ptr<MemorySecureStore> keychain = std::make_shared<MemorySecureStore>();
    // The clock captures the fixture and reads its time at each call, so an assignment made after
    // construction takes effect. The time and the keychain are declared first because the store is
    // built from them.
    BackupKeyStore store{keychain, [this] { return now; }};

    // Covers the legacy entries too, since clearing must not leave an older copy of the key
    // behind.
    void expectNoEntries() {
        for (const QString& key : {BackupKeyStore::keyEntry, BackupKeyStore::savedAtEntry,
                                   BackupKeyStore::legacyKeyEntry, BackupKeyStore::legacySavedAtEntry})
            EXPECT_FALSE(keychain->contains(key)) << key.toStdString();
    }
};

} // namespace

TEST_F(BackupKeyStoreTest, SavesKeyAndLocalTimeForThisDeviceOnly) {
    runTask(store.save(linkKey));
    EXPECT_EQ(keychain->value(BackupKeyStore::keyEntry), linkKey);
    EXPECT_EQ(keychain->value(BackupKeyStore::savedAtEntry), QStringLiteral("2024-03-05T10:20:30.456"));
    for (const QString& key : {BackupKeyStore::keyEntry, BackupKeyStore::savedAtEntry})
        EXPECT_EQ(keychain->entries()[key].access, KeychainAccess::AfterFirstUnlockThisDevice);
}

TEST_F(BackupKeyStoreTest, WritesTheTimeAsLocalTimeWhateverTheClockGives) {
    // The same instant expressed in UTC. The stored text has no zone suffix, so it must be
    // converted to local time before writing or it would be read back shifted.
    now = now.toUTC();
    runTask(store.save(linkKey));
    EXPECT_EQ(keychain->value(BackupKeyStore::savedAtEntry), QStringLiteral("2024-03-05T10:20:30.456"));
    const QDateTime whole(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::LocalTime);
    EXPECT_EQ(BackupKeyStore::_formatTime(whole), QStringLiteral("2024-03-05T10:20:30.000"));
}

TEST_F(BackupKeyStoreTest, KeyIsValidForThirtyMinutes) {
    const QDateTime saved = now;
    runTask(store.save(linkKey));

    // The limit is inclusive: at 1800 seconds the key still loads, at 1801 it does not. The
    // deadline counts from the save, so loading does not extend it.
    for (const int elapsed : {0, 1799, 1800}) {
        now = saved.addSecs(elapsed);
        const auto loaded = runTask(store.load());
        ASSERT_TRUE(loaded) << elapsed;
        EXPECT_EQ(loaded->key, linkKey);
        EXPECT_EQ(loaded->deadline, saved.addSecs(1800));
    }

    // Expiry is acted on by load() itself, which deletes the entries as well as answering none.
    now = saved.addSecs(1801);
    EXPECT_FALSE(runTask(store.load()));
    expectNoEntries();
}

TEST_F(BackupKeyStoreTest, KeyOfUnknownAgeIsCleared) {
    // In order: no entry at all, no date, a day that does not exist, an hour out of range, and a
    // date without a time. Without a usable time the 30 minutes cannot be enforced, so the key is
    // dropped.
    const QString savedAt[] = {QString(), QStringLiteral("yesterday"),
                               QStringLiteral("2024-02-30T10:00:00.000"),
                               QStringLiteral("2024-03-05T25:00:00.000"), QStringLiteral("2024-03-05")};
    for (const QString& text : savedAt) {
        keychain->set(BackupKeyStore::keyEntry, linkKey, KeychainAccess::AfterFirstUnlockThisDevice);
        // The null string stands for a missing entry, so nothing is planted for it.
        if (!text.isNull())
            keychain->set(BackupKeyStore::savedAtEntry, text, KeychainAccess::AfterFirstUnlockThisDevice);
        EXPECT_FALSE(runTask(store.load())) << text.toStdString();
        expectNoEntries();
    }
}

TEST_F(BackupKeyStoreTest, NoKeyLoadsAsNoneAndTouchesNothing) {
    keychain->set(BackupKeyStore::savedAtEntry, QStringLiteral("2024-03-05T10:20:30.456"));
    keychain->set(BackupKeyStore::legacyKeyEntry, linkKey);
    keychain->set(BackupKeyStore::legacySavedAtEntry, QStringLiteral("2024-03-05T10:20:30.456"));
    // Legacy entries are not taken over here, unlike in SessionStore: a valid legacy key still
    // loads as none, and all three entries stay until clear().
    EXPECT_FALSE(runTask(store.load()));
    EXPECT_EQ(keychain->removes(), 0);
    EXPECT_EQ(keychain->entries().size(), 3);
}

TEST_F(BackupKeyStoreTest, ClearRemovesCurrentAndLegacyEntries) {
    runTask(store.save(linkKey));
    keychain->set(BackupKeyStore::legacyKeyEntry, linkKey);
    keychain->set(BackupKeyStore::legacySavedAtEntry, QStringLiteral("2024-03-05T10:20:30.456"));
    runTask(store.clear());
    expectNoEntries();
    EXPECT_EQ(keychain->removes(), 4);
}

TEST_F(BackupKeyStoreTest, KeychainFailuresReachTheCaller) {
    keychain->setUnavailable(true);
    EXPECT_THROW(runTask(store.save(linkKey)), SecureStoreError);
    EXPECT_THROW(runTask(store.load()), SecureStoreError);
    EXPECT_THROW(runTask(store.clear()), SecureStoreError);
}

TEST(BackupKeyTime, ParsesTheStoredForms) {
    const QDate date(2024, 3, 5);
    const struct {
        const char* text;
        // QDateTime compares instants, so texts with an offset are checked against UTC:
        // 10:20:30+02:00 is 08:20:30, and 10:20:30-0130 is 11:50:30. A fraction of .5 means 500
        // milliseconds, not 5.
        QDateTime expected;
    } cases[] = {
        {"2024-03-05T10:20:30.456", QDateTime(date, QTime(10, 20, 30, 456), Qt::LocalTime)},
        // Written with microseconds by an earlier version: Qt keeps the milliseconds.
        {"2024-03-05T10:20:30.456789", QDateTime(date, QTime(10, 20, 30, 456), Qt::LocalTime)},
        {"2024-03-05T10:20:30", QDateTime(date, QTime(10, 20, 30), Qt::LocalTime)},
        {"2024-03-05T10:20:30.5", QDateTime(date, QTime(10, 20, 30, 500), Qt::LocalTime)},
        {"2024-03-05 10:20:30.456", QDateTime(date, QTime(10, 20, 30, 456), Qt::LocalTime)},
        {"2024-03-05T10:20:30.456Z", QDateTime(date, QTime(10, 20, 30, 456), QTimeZone::utc())},
        {"2024-03-05T10:20:30+02:00", QDateTime(date, QTime(8, 20, 30), QTimeZone::utc())},
        {"2024-03-05T10:20:30-0130", QDateTime(date, QTime(11, 50, 30), QTimeZone::utc())},
    };
    for (const auto& c : cases) {
        const auto parsed = BackupKeyStore::_parseTime(QLatin1String(c.text));
        ASSERT_TRUE(parsed) << c.text;
        EXPECT_EQ(*parsed, c.expected) << c.text;
    }
    // The whole text has to match: padded numbers, seconds present, at least one digit after the
    // point, values and offset in range, and nothing before or after.
    const char* refused[] = {"",
                             "2024-03-05",
                             "2024-3-5T10:20:30",
                             "2024-03-05T10:20",
                             "2024-13-05T10:20:30",
                             "2024-03-05T10:20:61",
                             "2024-03-05T10:20:30.",
                             "2024-03-05T10:20:30+25:00",
                             " 2024-03-05T10:20:30",
                             "2024-03-05T10:20:30 junk"};
    for (const char* text : refused)
        EXPECT_FALSE(BackupKeyStore::_parseTime(QLatin1String(text))) << text;
}
