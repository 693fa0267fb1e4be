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

void anchor() {}

QString loaderError() {
    const char* e = dlerror();
    return e ? QString::fromLocal8Bit(e) : QStringLiteral("unknown loader error");
}

void* load(const QString& path) {
    dlerror();
    return dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
}

QString appLibraryDirectory() {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&anchor), &info) && info.dli_fname)
        return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
    return {};
}

QString executableDirectory() {
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QFileInfo self(QStringLiteral("/proc/self/exe"));
    return self.exists() ? QFileInfo(self.symLinkTarget()).absolutePath() : QString();
}

} // namespace

QString MlsLibraryLocator::fileName() {
#ifdef __APPLE__
    return QStringLiteral("libzeltavo_mls.dylib");
#else
    return QStringLiteral("libzeltavo_mls.so");
#endif
}

QString MlsLibraryLocator::developmentDirectory() {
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
        const QString clean = QDir::cleanPath(dir);
        if (!dirs.contains(clean))
            dirs.append(clean);
    };
    add(appLibraryDirectory());
    const QString exeDir = executableDirectory();
    add(exeDir);
    if (!exeDir.isEmpty())
        add(exeDir + QStringLiteral("/../lib"));
    return dirs;
}

MlsOpenedLibrary MlsLibraryLocator::open() {
    QStringList tried;

    const QString devDir = developmentDirectory();
    if (!devDir.isEmpty()) {
        const QString path = QDir(devDir).absoluteFilePath(fileName());
        if (QFileInfo::exists(path)) {
            if (void* handle = load(path))
                return {handle, QStringLiteral("%1 (development location)").arg(path)};
            throw MlsLibraryError(
                QStringLiteral("The native MLS library at %1 (development location) could not be "
                               "opened: %2")
                    .arg(path, loaderError()));
        }
        tried.append(QStringLiteral("%1 (development location): does not exist").arg(path));
    }

    for (const QString& dir : bundledDirectories()) {
        const QString path = QDir(dir).absoluteFilePath(fileName());
        if (!QFileInfo::exists(path)) {
            tried.append(QStringLiteral("%1 (bundled): does not exist").arg(path));
            continue;
        }
        if (void* handle = load(path))
            return {handle, QStringLiteral("%1 (bundled)").arg(path)};
        tried.append(QStringLiteral("%1 (bundled): %2").arg(path, loaderError()));
    }

    if (void* handle = load(fileName()))
        return {handle, QStringLiteral("%1 (loader search)").arg(fileName())};
    tried.append(QStringLiteral("%1 (loader search): %2").arg(fileName(), loaderError()));

    throw MlsLibraryError(QStringLiteral("The native MLS library could not be loaded; tried, in order: %1")
                              .arg(tried.join(QStringLiteral("; "))));
}

} // namespace zeltavo
