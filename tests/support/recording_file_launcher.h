#pragma once

#include "platform/error.h"
#include "platform/file_launcher.h"

#include <QStringList>

namespace zeltavo::test {

// The system's file opener for tests: nothing runs; it keeps the paths it was handed and
// answers `exitCode`, or fails to start when `fail` is set.
class RecordingFileLauncher final : public FileLauncher {
public:
    QCoro::Task<int> open(QString path) override {
        opened.append(path);
        if (fail)
            throw IoError(QStringLiteral("cannot start"));
        const int code = exitCode;
        co_return code;
    }
    QStringList opened;
    int exitCode = 0;
    bool fail = false;
};

} // namespace zeltavo::test
