#include "platform/file_launcher.h"

#include "platform/error.h"

#include <QCoroProcess>
#include <QProcess>

#include <memory>

namespace zeltavo {

ProcessFileLauncher::ProcessFileLauncher(QString program, QStringList leadingArgs)
    : _program(std::move(program)), _leadingArgs(std::move(leadingArgs)) {}

QCoro::Task<int> ProcessFileLauncher::open(QString path) {
    auto process = std::make_unique<QProcess>();
    process->setProgram(_program);
    // The path is one argument of its own: no shell ever reads it.
    process->setArguments(_leadingArgs + QStringList{path});
    process->setProcessChannelMode(QProcess::ForwardedErrorChannel);
    process->setStandardOutputFile(QProcess::nullDevice());
    auto proc = qCoro(*process);
    auto starting = proc.start();
    const bool started = co_await std::move(starting);
    if (!started)
        throw IoError(QStringLiteral("cannot start the file opener"));
    // An opener that hands the file on exits quickly; one that waits for the viewer may not.
    auto finishing = proc.waitForFinished(-1);
    const bool finished = co_await std::move(finishing);
    if (!finished || process->exitStatus() != QProcess::NormalExit)
        throw IoError(QStringLiteral("the file opener stopped"));
    const int code = process->exitCode();
    co_return code;
}

} // namespace zeltavo
