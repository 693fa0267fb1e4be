/*
 * Builds an ordered list of places for the native library and opens the first that loads. The
 * directory helpers find the development and bundled places, candidates turns them into paths or
 * loader names, and open walks the list, collecting a reason for each failure. The handle is
 * returned together with a text of its origin, and if nothing opens the collected reasons form the
 * exception's message.
 */
#include "core/mls/mls_library_locator.h"

#include "core/mls/mls_errors.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <dlfcn.h>

namespace zeltavo {

namespace {

// Relative to the working directory; only a development build looks there.
[[maybe_unused]] constexpr char kDevelopmentBuildDirectory[] = "build/lib";

// Does nothing when called; its address lies inside the binary that holds this code, which lets
// dladdr name that binary.
void anchor() {}

// Reading the loader's error also clears it, so call this once per failure and before another
// loader call.
QString loaderError() {
    const char* e = dlerror();
    return e ? QString::fromLocal8Bit(e) : QStringLiteral("unknown loader error");
}

void* load(const QString& path) {
    dlerror();
    // RTLD_NOW makes unresolved symbols fail here and not at a later call. RTLD_LOCAL keeps the
    // library's symbols out of the global scope, so entries are looked up through the handle.
    return dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
}

// Gives the executable's own directory when this code is linked into it; bundledDirectories then
// drops the duplicate. Empty means that the loader could not tell.
QString appLibraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return {};
}

QString label(MlsLibraryCandidate::Kind kind) {
    switch (kind) {
    case MlsLibraryCandidate::Kind::development:
        return QStringLiteral("development location");
    case MlsLibraryCandidate::Kind::bundled:
        return QStringLiteral("bundled");
    case MlsLibraryCandidate::Kind::defaultFramework:
        return QStringLiteral("default framework");
    case MlsLibraryCandidate::Kind::mlsFramework:
        return QStringLiteral("MLS framework");
    case MlsLibraryCandidate::Kind::loaderSearch:
        break;
    }
    return QStringLiteral("loader search");
}

// Qt knows the application directory only once the application object exists, so before that the
// process's own link is read. Where there is no such link the result is empty.
QString executableDirectory() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return self.exists() ? QFileInfo(self.symLinkTarget()).absolutePath() : QString();
}

} // namespace

QString MlsLibraryLocator::fileName(Platform platform) {
    return platform == Platform::macOS ? QStringLiteral("libzeltavo_mls.dylib")
                                       : QStringLiteral("libzeltavo_mls.so");
}

QString MlsLibraryLocator::developmentDirectory() {
    // An unset variable and an empty one count the same. A relative value is made absolute later,
    // in candidates.
    const QString fromEnvironment = qEnvironmentVariable(directoryVariable);
    if (!fromEnvironment.isEmpty())
        return fromEnvironment;
#ifdef NDEBUG
    // A release build never loads a library from a path relative to the working directory.
    return {};
#else
    return QDir::current().absoluteFilePath(QString::fromLatin1(kDevelopmentBuildDirectory));
#endif
}

QStringList MlsLibraryLocator::bundledDirectories() {
    QStringList dirs;
    const auto add = [&dirs](const QString& dir) {
        if (dir.isEmpty())
            return;
        // Cleaning folds the dots so that equal places compare equal. With the App library in
        // /opt/app/lib and the executable in /opt/app/bin, the third entry, /opt/app/bin/../lib,
        // becomes /opt/app/lib and is dropped.
        const QString clean = QDir::cleanPath(dir);
        if (!dirs.contains(clean))
            dirs.append(clean);
    };
    add(appLibraryDirectory());
    const QString exeDir = executableDirectory();
    add(exeDir);
    // Without this check an unknown executable directory would give "/../lib", a path at the file
    // system root.
    if (!exeDir.isEmpty())
        add(exeDir + QStringLiteral("/../lib"));
    return dirs;
}

// Depends on its arguments alone and does not touch the disk. On a platform other than macOS, "/d"
// with bundled "/a" and "/b" gives four entries: the .so file in /d, /a and /b, then its bare
// name.
QList<MlsLibraryCandidate> MlsLibraryLocator::candidates(Platform platform,
                                                         const QString& developmentDirectory,
                                                         const QStringList& bundledDirectories) {
    using Kind = MlsLibraryCandidate::Kind;
    const QString file = fileName(platform);
    QList<MlsLibraryCandidate> out;
    if (!developmentDirectory.isEmpty())
        out.append({Kind::development, QDir(developmentDirectory).absoluteFilePath(file)});
    if (platform == Platform::macOS) {
        out.append({Kind::defaultFramework, QString::fromLatin1(defaultFramework)});
        out.append({Kind::mlsFramework, QString::fromLatin1(mlsFramework)});
    }
    for (const QString& dir : bundledDirectories)
        out.append({Kind::bundled, QDir(dir).absoluteFilePath(file)});
    // The name has no slash, which is what makes dlopen search its own paths.
    out.append({Kind::loaderSearch, file});
    return out;
}

MlsOpenedLibrary MlsLibraryLocator::open() {
    return open(candidates(currentPlatform, developmentDirectory(), bundledDirectories()));
}

MlsOpenedLibrary MlsLibraryLocator::open(const QList<MlsLibraryCandidate>& candidates) {
    using Kind = MlsLibraryCandidate::Kind;
    QStringList tried;
    for (const MlsLibraryCandidate& candidate : candidates) {
        const QString where = QStringLiteral("%1 (%2)").arg(candidate.path, label(candidate.kind));
        // Framework and bare names are resolved by the loader, so a file check on them would
        // wrongly rule them out.
        const bool mustExist = candidate.kind == Kind::development || candidate.kind == Kind::bundled;
        if (mustExist && !QFileInfo::exists(candidate.path)) {
            tried.append(QStringLiteral("%1: does not exist").arg(where));
            continue;
        }
        if (void* handle = load(candidate.path))
            return {handle, where};
        // A missing development file was skipped above, so here the file exists but the loader
        // refused it.
        if (candidate.kind == Kind::development)
            throw MlsLibraryError(QStringLiteral("The native MLS library at %1 could not be opened: %2")
                                      .arg(where, loaderError()));
        // The error text must be taken now, since the next load clears it.
        tried.append(QStringLiteral("%1: %2").arg(where, loaderError()));
    }
    throw MlsLibraryError(QStringLiteral("The native MLS library could not be loaded; tried, in order: %1")
                              .arg(tried.join(QStringLiteral("; "))));
}

} // namespace zeltavo
