/*
 * Hands out the app's folders, creating them where needed. Most go through ensured, but the
 * temporary folder of StandardDirectories takes a stricter path: one in the runtime folder if
 * madePrivate accepts it, else a fresh one from mkdtemp. That choice is kept and checked again on
 * each call, under a mutex.
 */
#include "platform/directories.h"

#include "platform/error.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstdlib>

#include <sys/stat.h>
#include <unistd.h>

namespace zeltavo {

namespace {
QString ensured(const QString& path) {
    QDir().mkpath(path);
    return path;
}

// Makes the folder 0700, or takes the one there when it is this user's own: a folder of this
// user that others could enter is closed first (nobody else can have put anything into it).
bool madePrivate(const QString& path) {
    const QByteArray native = QFile::encodeName(path);
    // EEXIST is no failure yet: the checks below decide whether the folder already there can be
    // used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat st {};
    // lstat does not follow links, so a link under this name fails S_ISDIR even when it leads to
    // this user's own folder.
    if (::lstat(native.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    // 077 masks the group and other bits: 0750 leaves 050 and is closed to 0700, while 0700 leaves
    // 0 and needs no chmod.
    if ((st.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return isPrivateFolder(path);
}

QString privateTemporaryFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty() && QDir::isAbsolutePath(runtime) && isPrivateFolder(runtime)) {
        const QString folder = QDir::cleanPath(runtime) + QStringLiteral("/zeltavo");
        if (madePrivate(folder))
            return folder;
    }
    // A name nobody could have taken before: mkdtemp makes it 0700 or fails.
    QByteArray pattern =
        QFile::encodeName(QDir::cleanPath(QDir::tempPath()) + QStringLiteral("/zeltavo-XXXXXX"));
    // mkdtemp fills in the X's in place, so afterwards the pattern holds the real path.
    if (::mkdtemp(pattern.data()))
        return QFile::decodeName(pattern);
    throw IoError(QStringLiteral("cannot make a private temporary folder"));
}
} // namespace

bool isPrivateFolder(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISDIR(st.st_mode) &&
           st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

QString StandardDirectories::applicationSupport() const {
    return ensured(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation));
}

QString StandardDirectories::documents() const {
    return ensured(QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) +
                   QStringLiteral("/Documents"));
}

QString StandardDirectories::temporary() const {
    // Held through the choice, so that two threads asking at once get the same folder.
    const std::lock_guard lock(_mutex);
    if (_temporary.isEmpty() || !isPrivateFolder(_temporary))
        _temporary = privateTemporaryFolder();
    return _temporary;
}

QString RootedDirectories::applicationSupport() const {
    return ensured(_root + QStringLiteral("/support"));
}
QString RootedDirectories::documents() const {
    return ensured(_root + QStringLiteral("/documents"));
}
QString RootedDirectories::temporary() const {
    return ensured(_root + QStringLiteral("/tmp"));
}

} // namespace zeltavo
