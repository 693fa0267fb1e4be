/*
 * Runs the preferences, folder, secure-store and registry services through their public calls,
 * with real files and permissions under a QTemporaryDir where the file system matters. The folder
 * tests steer StandardDirectories through XDG_RUNTIME_DIR and TMPDIR, which are set before the
 * object is made and stay set until after the last check on it. EnvironmentVariable then puts the
 * old values back, so one case does not leak into the next. The secure store answers with tasks,
 * and runTask turns them into a plain result or a thrown exception.
 */
#include "platform/directories.h"
#include "platform/memory_secure_store.h"
#include "platform/platform_registry.h"
#include "platform/settings_preferences.h"
#include "run_task.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <functional>

#include <sys/stat.h>
#include <unistd.h>

using namespace zeltavo;
using zeltavo::test::runTask;

TEST(SettingsPreferences, KeepsTypedValuesAcrossReopening) {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("prefs.ini"));
    {
        // The first object is synced and destroyed before the second opens the same path, so the
        // two are not alive together.
        SettingsPreferences prefs(path);
        prefs.setString(QStringLiteral("theme_mode"), QStringLiteral("dark"));
        prefs.setBool(QStringLiteral("rejoin_notice"), true);
        prefs.setInt(QStringLiteral("invite_ttl_days"), 7);
        // A key with a slash has to come back under the same spelling, even if the store behind it
        // treats a slash as a group separator.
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
    // The getters' results convert to false when they hold no value, so these lines test for
    // absence, not for a stored false or 0.
    EXPECT_FALSE(prefs.getInt(QStringLiteral("theme_mode")));
    EXPECT_FALSE(prefs.getString(QStringLiteral("missing")));
    prefs.remove(QStringLiteral("theme_mode"));
    EXPECT_FALSE(prefs.contains(QStringLiteral("theme_mode")));
}

TEST(Directories, RootedDirectoriesAreSeparateAndExist) {
    QTemporaryDir dir;
    RootedDirectories dirs(dir.path());
    // The test creates none of these folders itself, so they have to exist by the time the getters
    // have returned.
    const QString paths[] = {dirs.applicationSupport(), dirs.documents(), dirs.temporary()};
    for (const QString& p : paths) {
        EXPECT_TRUE(p.startsWith(dir.path()));
        EXPECT_TRUE(QDir(p).exists()) << p.toStdString();
    }
    EXPECT_NE(paths[0], paths[1]);
    EXPECT_NE(paths[1], paths[2]);
}

namespace {

// Uses lstat, so a symbolic link reports on itself and not on its target. The mask drops the
// file-type bits and keeps the permission, set-id and sticky bits: a directory with mode 040700
// gives 0700. If lstat fails, the expectation records it and the zeroed struct gives 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    EXPECT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
    return st.st_mode & 07777;
}

// Sets an environment variable for one scope.
class EnvironmentVariable {
public:
    // A null value unsets the variable, while an empty but non-null one sets it to the empty
    // string. Only the pointer to the name is kept, so the name must outlive this object; the
    // callers pass literals.
    EnvironmentVariable(const char* name, const QByteArray& value) : _name(name) {
        // Recorded apart from the old value, so that the destructor can tell a variable that was
        // unset, which it removes again, from one that was set but empty.
        _had = qEnvironmentVariableIsSet(name);
        _old = qgetenv(name);
        if (value.isNull())
            qunsetenv(name);
        else
            qputenv(name, value);
    }
    ~EnvironmentVariable() {
        if (_had)
            qputenv(_name, _old);
        else
            qunsetenv(_name);
    }

private:
    const char* _name;
    bool _had = false;
    QByteArray _old;
};

} // namespace

// The temporary folder is one only this user can enter, whoever made a folder of that name
// first: the runtime folder's "zeltavo" when it is ours, else a fresh folder of a unique name.
TEST(Directories, TheTemporaryFolderIsPrivateToThisUser) {
    QTemporaryDir root;
    const QString runtime = root.filePath(QStringLiteral("runtime"));
    const QString tmp = root.filePath(QStringLiteral("tmp"));
    const QString elsewhere = root.filePath(QStringLiteral("elsewhere"));
    // Giving a folder to another user needs root, so the last scenario is skipped for an ordinary
    // user.
    const bool mayChown = ::geteuid() == 0;
    const struct {
        const char* name;
        bool withRuntime;
        std::function<void()> before; // what another user (or an older version) left
        bool inRuntime;               // the runtime folder's "zeltavo" is the one taken
    } cases[] = {
        {"nothing there yet", true, [] {}, true},
        {"no runtime folder", false, [] {}, false},
        {"an open folder of ours from before", true,
         [&] {
             // Mode 0755 lets others enter. The folder is still expected to be taken, and to have
             // mode 0700 afterwards, so it must be tightened and not just accepted.
             QDir().mkpath(runtime + "/zeltavo");
             ::chmod(QFile::encodeName(runtime + "/zeltavo").constData(), 0755);
         },
         true},
        {"a link planted under the name", true, [&] { QFile::link(elsewhere, runtime + "/zeltavo"); }, false},
        {"a file under the name", true,
         [&] {
             // ASSERT_TRUE returns from this lambda only: a failed open is reported, but the loop
             // below carries on with the case.
             QFile f(runtime + "/zeltavo");
             ASSERT_TRUE(f.open(QIODevice::WriteOnly));
         },
         false},
        {"a runtime folder that others can enter", true,
         [&] { ::chmod(QFile::encodeName(runtime).constData(), 0777); }, false},
        {"the name taken in the shared temporary folder", false,
         [&] {
             // With no runtime folder the choice falls to TMPDIR, where this name is already taken
             // by a folder open to everyone.
             QDir().mkpath(tmp + "/zeltavo");
             ::chmod(QFile::encodeName(tmp + "/zeltavo").constData(), 0777);
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Clears what the previous case left, so that a link, file or loose mode cannot decide the
        // next one. The runtime folder then gets an explicit 0700, because the mode mkpath gives
        // depends on the umask.
        QDir(runtime).removeRecursively();
        QDir(tmp).removeRecursively();
        QDir().mkpath(runtime);
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        QDir().mkpath(tmp);
        QDir().mkpath(elsewhere);
        // Runs after the fresh folders are in place, since the setups create entries inside them
        // or change their modes.
        c.before();
        const EnvironmentVariable xdg("XDG_RUNTIME_DIR",
                                      c.withRuntime ? QFile::encodeName(runtime) : QByteArray());
        const EnvironmentVariable tmpdir("TMPDIR", QFile::encodeName(tmp));

        StandardDirectories dirs;
        const QString folder = dirs.temporary();
        EXPECT_TRUE(isPrivateFolder(folder)) << folder.toStdString();
        EXPECT_EQ(modeOf(folder), mode_t(0700));
        // Compares two booleans, so it checks both directions: the runtime folder's entry must be
        // taken when expected and must be avoided otherwise.
        EXPECT_EQ(folder == runtime + "/zeltavo", c.inRuntime) << folder.toStdString();
        EXPECT_NE(folder, tmp + "/zeltavo");
        // Catches a planted link that was resolved to its target; the comparison above catches one
        // that was used under its own name.
        EXPECT_FALSE(folder.startsWith(elsewhere));
        EXPECT_EQ(dirs.temporary(), folder); // kept while it stays private
    }
    if (mayChown) {
        SCOPED_TRACE("a folder of another user under the name");
        QDir(runtime).removeRecursively();
        QDir().mkpath(runtime + "/zeltavo");
        ::chmod(QFile::encodeName(runtime).constData(), 0700);
        ::chmod(QFile::encodeName(runtime + "/zeltavo").constData(), 0700);
        // The mode is already 0700, so ownership is the only thing that rules this folder out. The
        // effective user is 0 here, so 65534 is somebody else.
        ASSERT_EQ(::chown(QFile::encodeName(runtime + "/zeltavo").constData(), 65534, 65534), 0);
        const EnvironmentVariable xdg("XDG_RUNTIME_DIR", QFile::encodeName(runtime));
        const EnvironmentVariable tmpdir("TMPDIR", QFile::encodeName(tmp));
        // The temporary object is gone after this line, so the folder has to outlast the object
        // that made it.
        const QString folder = StandardDirectories().temporary();
        EXPECT_NE(folder, runtime + "/zeltavo");
        EXPECT_TRUE(isPrivateFolder(folder));
    }
}

TEST(MemorySecureStore, BehavesLikeAKeychainAndCanBeLocked) {
    MemorySecureStore store;
    EXPECT_FALSE(runTask(store.read(QStringLiteral("k"), KeychainAccess::Default)));
    runTask(
        store.write(QStringLiteral("k"), QStringLiteral("v"), KeychainAccess::AfterFirstUnlockThisDevice));
    EXPECT_EQ(runTask(store.read(QStringLiteral("k"), KeychainAccess::AfterFirstUnlockThisDevice)),
              QStringLiteral("v"));
    // Removing a key that does not exist must succeed quietly; an exception here would fail the
    // test.
    runTask(store.remove(QStringLiteral("nope"), KeychainAccess::Default));
    store.setUnavailable(true);
    EXPECT_THROW(runTask(store.read(QStringLiteral("k"), KeychainAccess::Default)), SecureStoreError);
    // The refused write must also leave the stored text alone: after unlocking, the value is still
    // "v" and not "w".
    EXPECT_THROW(runTask(store.write(QStringLiteral("k"), QStringLiteral("w"), KeychainAccess::Default)),
                 SecureStoreError);
    store.setUnavailable(false);
    EXPECT_EQ(store.value(QStringLiteral("k")), QStringLiteral("v"));
}

TEST(PlatformRegistry, AMissingServiceIsReported) {
    PlatformRegistry registry;
    EXPECT_FALSE(registry.isComplete());
    EXPECT_THROW(registry.secureStore(), Error);
    // One registration is enough for this lookup to stop throwing, even though no other service
    // has been registered.
    registry.registerSecureStore(std::make_shared<MemorySecureStore>());
    EXPECT_NO_THROW(registry.secureStore());
}
