#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace zeltavo {

struct MlsOpenedLibrary {
    void* handle = nullptr; // never closed: the library may run threads and hold our post function
    QString openedAs;       // where it came from, for the texts of later errors
};

// One place to look for the library.
struct MlsLibraryCandidate {
    enum class Kind {
        development,      // a file that must exist; if it does not open, nothing else is tried
        bundled,          // a file that must exist
        defaultFramework, // opened through the loader's search of the application's frameworks
        mlsFramework,     // likewise; already loaded when the host links it
        loaderSearch,     // the loader's own search by file name
    };
    Kind kind;
    QString path;
};

// Finds and opens the native MLS library, first match wins:
// 1. the development directory: the directory variable when set, else (development builds only) a
//    fixed build directory relative to the working directory; a file there that does not open
//    fails at once;
// 2. on macOS, the bridge layer's default framework, then "zeltavo_mls.framework/zeltavo_mls";
// 3. the bundled locations: next to the App library, next to the executable, the lib directory
//    beside the executable's directory;
// 4. the dynamic loader's own search by file name (already loaded when the host links it).
class MlsLibraryLocator {
public:
    enum class Platform {
        macOS, // a .dylib, and frameworks
        other, // a .so, no frameworks
    };
#ifdef __APPLE__
    static constexpr Platform currentPlatform = Platform::macOS;
#else
    static constexpr Platform currentPlatform = Platform::other;
#endif
    static constexpr char directoryVariable[] = "ZELTAVO_MLS_DIR";
    static constexpr char defaultFramework[] = "zeltavo_mls_bridge.framework/zeltavo_mls_bridge";
    static constexpr char mlsFramework[] = "zeltavo_mls.framework/zeltavo_mls";

    static QString fileName(Platform platform = currentPlatform);
    // Empty when there is no development directory in this build and environment.
    static QString developmentDirectory();
    static QStringList bundledDirectories();

    // Where to look on `platform`, in order. An empty development directory is left out.
    static QList<MlsLibraryCandidate> candidates(Platform platform, const QString& developmentDirectory,
                                                 const QStringList& bundledDirectories);

    // Throws MlsLibraryError listing what was tried.
    static MlsOpenedLibrary open();
    static MlsOpenedLibrary open(const QList<MlsLibraryCandidate>& candidates);
};

} // namespace zeltavo
