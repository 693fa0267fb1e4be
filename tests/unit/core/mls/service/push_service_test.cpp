// The push-service stub of this platform.

#include "core/push_service.h"
#include "data/db/app_database.h"
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/settings_preferences.h"
#include "run_task.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QSet>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

using namespace zeltavo;
using zeltavo::test::runTask;

namespace {

// Everything the stub could reach without being handed it, under a home of its own: the
// standard locations with the default preferences file and the database in them, and a
// keychain. A call that asked the system for permission, registered, or kept a note would
// leave a trace in one of them.
class PushServiceEffects : public ::testing::Test {
protected:
    // SetUp and TearDown walk the same list, so a name added here is both redirected and restored.
    // HOME alone would not do, because XDG variables set on the machine take precedence over the
    // defaults below it.
    static constexpr const char* variables[] = {"HOME",           "XDG_CONFIG_HOME", "XDG_DATA_HOME",
                                                "XDG_CACHE_HOME", "XDG_STATE_HOME",  "TMPDIR"};

    void SetUp() override {
        ASSERT_TRUE(home.isValid());
        for (const char* name : variables) {
            // An unset variable is stored as a null QByteArray, which TearDown uses to tell it
            // from one that was set to an empty value.
            saved[name] = qgetenv(name);
            // Each variable gets its own folder, for example XDG_DATA_HOME points to xdg_data_home
            // under the temporary home.
            const QString dir = home.filePath(QString::fromLatin1(name).toLower());
            QDir().mkpath(dir);
            qputenv(name, QFile::encodeName(dir));
        }
        SettingsPreferences prefs;
        prefs.setString(QStringLiteral("theme_mode"), QStringLiteral("dark"));
        // Written out now, before the test takes its first snapshot. A later write would look like
        // a change made by the stub.
        prefs.sync();
        // Gives the later comparison a real entry, with a value and an access class that could
        // change.
        keychain->set(QStringLiteral("zeltavo_session_v2"), QStringLiteral("{}"),
                      KeychainAccess::AfterFirstUnlockThisDevice);
        {
            // The inner scope lets go of the database before the test body starts, so it is not
            // held open while the tree is being compared.
            auto db = AppDatabase::open(StandardDirectories(), keychain);
            // A new database has no rooms. One found here would mean that the redirection had not
            // worked and another database was opened.
            EXPECT_TRUE(runTask(db->allRooms()).isEmpty());
        }
    }
    void TearDown() override {
        for (const char* name : variables) {
            // Setting an empty value instead would leave the variable defined, which is not the
            // state it was in before.
            if (saved[name].isNull())
                qunsetenv(name);
            else
                qputenv(name, saved[name]);
        }
    }

    // Every directory and file under the home, with the files' bytes.
    QMap<QString, QByteArray> tree() const {
        QMap<QString, QByteArray> out;
        // Hidden entries have to be asked for, or a dot file written by the stub would go
        // unnoticed.
        QDirIterator it(home.path(), QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            QFile file(path);
            // Only regular files are opened. A directory gets empty bytes, so the keys record what
            // exists and the values what it contains.
            out.insert(path, it.fileInfo().isFile() && file.open(QIODevice::ReadOnly) ? file.readAll()
                                                                                      : QByteArray());
        }
        return out;
    }

    QTemporaryDir home;
    QMap<QByteArray, QByteArray> saved;
    // Shared, because the database is opened with the same store that the test inspects
    // afterwards.
    std::shared_ptr<MemorySecureStore> keychain = std::make_shared<MemorySecureStore>();
};

TEST_F(PushServiceEffects, EveryCallAnswersAsSpecifiedTouchesNothingAndNeverFails) {
    const QMap<QString, QByteArray> before = tree();
    // Guards against an empty success: if the preferences had landed elsewhere, the two snapshots
    // would agree without covering them. The next check does the same for the database.
    ASSERT_TRUE(std::any_of(before.keyBegin(), before.keyEnd(), [](const QString& p) {
        return p.endsWith(".conf") || p.endsWith(".ini");
    })) << "the default preferences file lives under the test's home";
    ASSERT_TRUE(std::any_of(before.keyBegin(), before.keyEnd(),
                            [](const QString& p) { return p.endsWith(AppDatabase::fileName); }));
    const auto keychainBefore = keychain->entries();
    // Comparing entries alone would miss a plain read, so the number of operations is kept as
    // well.
    const int keychainOps = keychain->reads() + keychain->writes() + keychain->removes();

    int apiClientCalls = 0;
    int callbackCalls = 0;
    // The stub is given a factory, not a client, so counting its calls shows any attempt to
    // prepare a request. The counters are captured by reference and declared first, so they
    // outlive the stub.
    PushService push([&] {
        ++apiClientCalls;
        return ApiClient();
    });
    push.setOpenRoomCallback([&](const QString&) { ++callbackCalls; });
    push.setCatchUpCallback([&] { ++callbackCalls; });

    // Odd arguments too: the stub has nothing to refuse.
    const QString rooms[] = {QStringLiteral("r1"), QString(), QStringLiteral("../../etc"),
                             QString(5000, 'x')};
    // Each entry checks its own answer, so the loop below only has to run it and watch for
    // exceptions.
    const std::function<void()> calls[] = {
        [&] { EXPECT_EQ(runTask(push.permissionStatus()), QStringLiteral("notDetermined")); },
        [&] { EXPECT_FALSE(runTask(push.requestPermission())); },
        [&] { EXPECT_EQ(runTask(push.appGroupContainerPath()), std::nullopt); },
        [&] { runTask(push.openNotificationSettings()); },
        [&] {
            for (const QString& room : rooms)
                runTask(push.clearRoomNotifications(room));
        },
        [&] {
            for (const QString& room : rooms)
                runTask(push.clearKnockNotifications(room));
        },
        [&] {
            // The last mode is unlike the other two and must be accepted just as quietly.
            for (const QString& mode :
                 {QStringLiteral("hidden"), QStringLiteral("full"), QStringLiteral("?")})
                runTask(push.syncPreviewMode(mode));
        },
        [&] { runTask(push.unregister()); },
    };
    // Twice over, so that a first call that changed what a later one answers shows.
    for (int round = 0; round < 2; ++round) {
        for (const auto& call : calls) {
            // Adds the round number to failures reported inside the call, which otherwise look the
            // same in both rounds.
            SCOPED_TRACE(round);
            EXPECT_NO_THROW(call());
        }
    }

    const QMap<QString, QByteArray> after = tree();
    QStringList changed;
    // The union of both key sets covers paths that were added and paths that were removed. Bytes
    // alone are not enough: for a new empty folder, value() gives empty bytes on both sides, and
    // only the contains() comparison differs.
    for (const QString& path :
         QSet<QString>(before.keyBegin(), before.keyEnd()) + QSet<QString>(after.keyBegin(), after.keyEnd()))
        if (before.value(path) != after.value(path) || before.contains(path) != after.contains(path))
            changed.append(QDir(home.path()).relativeFilePath(path));
    EXPECT_TRUE(changed.isEmpty()) << "changed: " << changed.join(", ").toStdString();
    EXPECT_EQ(keychain->entries().keys(), keychainBefore.keys());
    for (auto it = keychainBefore.begin(); it != keychainBefore.end(); ++it) {
        EXPECT_EQ(keychain->value(it.key()), it->value);
        // The access class is compared too, since an entry rewritten with the same value could
        // still have changed in this respect.
        EXPECT_EQ(keychain->entries().value(it.key()).access, it->access);
    }
    // The checks above go through value() and entries(), so those two must not add to the
    // counters, or this would fail by itself.
    EXPECT_EQ(keychain->reads() + keychain->writes() + keychain->removes(), keychainOps);
    EXPECT_EQ(apiClientCalls, 0) << "no request may go out";
    EXPECT_EQ(callbackCalls, 0);
}

TEST(PushServiceTest, RemembersTheRoomOnScreenAndHoldsCallbacks) {
    bool called = false;
    // One flag serves the factory and both callbacks, so a single check at the end covers all
    // three.
    PushService push([&called] {
        called = true;
        return ApiClient();
    });
    EXPECT_EQ(push.currentRoom(), std::nullopt);
    runTask(push.setCurrentRoom(QStringLiteral("r1")));
    EXPECT_EQ(push.currentRoom(), QStringLiteral("r1"));
    // An empty optional means that no room is on screen, and it must clear the earlier one.
    runTask(push.setCurrentRoom(std::nullopt));
    EXPECT_EQ(push.currentRoom(), std::nullopt);

    push.setOpenRoomCallback([&called](const QString&) { called = true; });
    push.setCatchUpCallback([&called] { called = true; });
    EXPECT_TRUE(push.hasOpenRoomCallback());
    EXPECT_TRUE(push.hasCatchUpCallback());
    // Run with both callbacks installed, to show that storing them does not lead to their being
    // called.
    runTask(push.clearRoomNotifications(QStringLiteral("r1")));
    EXPECT_FALSE(called);
}

TEST(PushServiceTest, StaleRoomsAreThoseWithoutUnreadCountsInTheirOrder) {
    struct Case {
        QStringList rooms;
        QMap<QString, qint64> unread;
        QStringList stale;
    };
    // In the first case "a" has 2 unread, so "c" and "b" remain, in the order given and not
    // sorted. With no unread counts, all rooms are stale. In the last case "z" has a count but is
    // not among the rooms, so it adds nothing.
    const Case cases[] = {
        {{"c", "a", "b"}, {{"a", 2}}, {"c", "b"}},
        {{}, {{"a", 1}}, {}},
        {{"a", "b"}, {}, {"a", "b"}},
        {{"a"}, {{"a", 1}, {"z", 3}}, {}},
    };
    // The joined room names in the message tell which case failed.
    for (const Case& c : cases)
        EXPECT_EQ(PushService::staleNotificationRooms(c.rooms, c.unread), c.stale)
            << c.rooms.join(',').toStdString();
}

} // namespace
