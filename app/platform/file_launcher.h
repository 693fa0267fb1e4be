#pragma once

#include <QCoroTask>
#include <QString>
#include <QStringList>

namespace zeltavo {

// Runs the system's file opener on one file. Only the opener's exit code is read.
class FileLauncher {
public:
    virtual ~FileLauncher() = default;
    // The opener's exit code (0: an application took the file). Throws IoError when the opener
    // cannot be started or crashes.
    virtual QCoro::Task<int> open(QString path) = 0;
};

// Starts `program` with the file's path as its last argument and waits for it to exit without
// blocking the event loop. On Linux "xdg-open".
class ProcessFileLauncher final : public FileLauncher {
public:
    explicit ProcessFileLauncher(QString program = QStringLiteral("xdg-open"), QStringList leadingArgs = {});
    QCoro::Task<int> open(QString path) override;

private:
    QString _program;
    QStringList _leadingArgs;
};

} // namespace zeltavo
