#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/platform_registry.h"
#include "platform/settings_preferences.h"
#include "run_task.h"

#include <QDir>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace zeltavo;
using zeltavo::test::runTask;

TEST(SettingsPreferences, KeepsTypedValuesAcrossReopening) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    {
        SettingsPreferences prefs(path);
        prefs.setString(QStringLiteral("theme_mode"), QStringLiteral("dark"));
        prefs.setBool(QStringLiteral("rejoin_notice"), true);
        prefs.setInt(QStringLiteral("invite_ttl_days"), 7);
        prefs.setString(QStringLiteral("a/b"), QStringLiteral("slash"));
        prefs.sync();
    }
    SettingsPreferences prefs(path);
    EXPECT_EQ(prefs.getString(QStringLiteral("theme_mode")), QStringLiteral("dark"));
    EXPECT_EQ(prefs.getBool(QStringLiteral("rejoin_notice")), true);
    EXPECT_EQ(prefs.getInt(QStringLiteral("invite_ttl_days")), 7);
    EXPECT_EQ(prefs.getString(QStringLiteral("a/b")), QStringLiteral("slash"));
    // A value of another type reads as absent rather than being coerced.
    EXPECT_FALSE(prefs.getBool(QStringLiteral("theme_mode")));
    EXPECT_FALSE(prefs.getInt(QStringLiteral("theme_mode")));
    EXPECT_FALSE(prefs.getString(QStringLiteral("missing")));
    prefs.remove(QStringLiteral("theme_mode"));
    EXPECT_FALSE(prefs.contains(QStringLiteral("theme_mode")));
}

TEST(Directories, RootedDirectoriesAreSeparateAndExist) {
    QTemporaryDir dir;
    RootedDirectories dirs(dir.path());
    const QString paths[] = {dirs.applicationSupport(), dirs.documents(), dirs.temporary()};
    for (const QString& p : paths) {
        EXPECT_TRUE(p.startsWith(dir.path()));
        EXPECT_TRUE(QDir(p).exists()) << p.toStdString();
    }
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_NE(paths[1], paths[2]);
}

TEST(MemorySecureStore, BehavesLikeAKeychainAndCanBeLocked) {
    MemorySecureStore store;
    EXPECT_FALSE(runTask(store.read(QStringLiteral("k"), KeychainAccess::Default)));
    runTask(
        store.write(QStringLiteral("k"), QStringLiteral("v"), KeychainAccess::AfterFirstUnlockThisDevice));
    EXPECT_EQ(runTask(store.read(QStringLiteral("k"), KeychainAccess::AfterFirstUnlockThisDevice)),
              QStringLiteral("v"));
    runTask(store.remove(QStringLiteral("nope"), KeychainAccess::Default));
    store.setUnavailable(true);
    EXPECT_THROW(runTask(store.read(QStringLiteral("k"), KeychainAccess::Default)), SecureStoreError);
    EXPECT_THROW(runTask(store.write(QStringLiteral("k"), QStringLiteral("w"), KeychainAccess::Default)),
                 SecureStoreError);
    store.setUnavailable(false);
    EXPECT_EQ(store.value(QStringLiteral("k")), QStringLiteral("v"));
}

TEST(PlatformRegistry, AMissingServiceIsReported) {
    PlatformRegistry registry;
    EXPECT_FALSE(registry.isComplete());
    EXPECT_THROW(registry.secureStore(), Error);
    registry.registerSecureStore(std::make_shared<MemorySecureStore>());
    EXPECT_NO_THROW(registry.secureStore());
}
