#pragma once

#include <QCoroTask>
#include <QString>
#include <QUrl>

#include <functional>

namespace zeltavo {

// Where a received file went.
struct ReceivedFileOutcome {
    enum class Kind {
        Opened,   // handed to the system's default application
        NoOpener, // openable, but no application took it
        Saved,    // not a type rooms accept for sending: only copied to the download folder
    };
    Kind kind = Kind::Saved;
    QString path; // the file handed over, or the saved copy

    bool operator==(const ReceivedFileOutcome&) const = default;
};

// Opens a file received in a room. Only the types a room accepts for sending
// (isOpenableExtension) reach another application: anything else (a script, a program, an
// unknown type) could run as a program when opened, so it is only saved.
class FileOpener {
public:
    // Hands a file to the default application; true when one took it.
    using Launcher = std::function<bool(const QUrl& file)>;

    // By default the user's download folder and QDesktopServices::openUrl; tests pass their own.
    explicit FileOpener(QString downloadDirectory = {}, Launcher launch = {});

    // `localPath` is the cached (or materialized) copy; its extension decides, since that is
    // what the system goes by. A saved copy takes the sanitized `displayName` with that
    // extension, numbered " (1)", " (2)", ... when the name is taken; nothing is overwritten.
    // Throws IoError when the file cannot be copied.
    QCoro::Task<ReceivedFileOutcome> openReceived(QString localPath, QString displayName) const;

private:
    QString _downloadDirectory;
    Launcher _launch;
};

} // namespace zeltavo
