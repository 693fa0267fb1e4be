#pragma once

#include <QString>
#include <QStringList>

namespace zeltavo {

struct MlsOpenedLibrary {
    void* handle = nullptr; // never closed: the library may run threads and hold our post function
    QString openedAs;       // where it came from, for the texts of later errors
};

// Finds and opens the native MLS library, first match wins:
// 1. the development directory: the directory variable when set, else (development builds only) a
//    fixed build directory relative to the working directory; a file there that does not open
//    fails at once;
// 2. the bundled locations: next to the App library, next to the executable, the lib directory
//    beside the executable's directory;
// 3. the dynamic loader's own search by file name (already loaded when the host links it).
class MlsLibraryLocator {
public:
    static constexpr char directoryVariable[] = "ZELTAVO_MLS_DIR";

    static QString fileName();
    // Empty when there is no development directory in this build and environment.
    static QString developmentDirectory();
    static QStringList bundledDirectories();

    // Throws MlsLibraryError listing what was tried.
    static MlsOpenedLibrary open();
};

} // namespace zeltavo
