/*
 * Runs the opener as a child process and turns its signals into one awaitable result. Two handlers
 * share a promise and a flag: a normal exit gives the code, while a crash or a failed start gives
 * an IoError that co_await throws.
 */
#include "platform/file_launcher.h"

#include "platform/error.h"

#include <QCoroFuture>
#include <QFuture>
#include <QProcess>
#include <QPromise>

#include <memory>

namespace zeltavo {

ProcessFileLauncher::ProcessFileLauncher(QString program, QStringList leadingArgs)
    : _program(std::move(program)), _leadingArgs(std::move(leadingArgs)) {}

QCoro::Task<int> ProcessFileLauncher::open(QString path) {
    // Owned by the coroutine, so the process object outlives the wait and goes when open ends.
    auto process = std::make_unique<QProcess>();
    process->setProgram(_program);
    // The path is one argument of its own: no shell ever reads it.
    process->setArguments(_leadingArgs + QStringList{path});
    // Nothing reads the opener's output, so it is discarded rather than gathered in QProcess's
    // buffers.
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    // Settled once by whichever comes first: the exit, or a start that failed.
    auto outcome = std::make_shared<QPromise<int>>();
    outcome->start();
    auto settled = std::make_shared<bool>(false);
    QObject::connect(process.get(), &QProcess::finished, process.get(),
                     [outcome, settled](int code, QProcess::ExitStatus status) {
                         // exchange sets the flag and tells whether it was set before, so the
                         // promise is finished only once.
                         if (std::exchange(*settled, true))
                             return;
                         if (status == QProcess::NormalExit)
                             outcome->addResult(code);
                         else
                             outcome->setException(
                                 std::make_exception_ptr(IoError(QStringLiteral("the file opener stopped"))));
                         outcome->finish();
                     });
    QObject::connect(process.get(), &QProcess::errorOccurred, process.get(),
                     [outcome, settled](QProcess::ProcessError error) {
                         // The order of the tests matters: a crash also raises errorOccurred, and
                         // it must leave the flag unset for the finished handler to report it.
                         if (error != QProcess::FailedToStart || std::exchange(*settled, true))
                             return;
                         outcome->setException(std::make_exception_ptr(
                             IoError(QStringLiteral("cannot start the file opener"))));
                         outcome->finish();
                     });
    process->start();
    QFuture<int> exit = outcome->future();
    const int code = co_await exit;
    co_return code;
}

} // namespace zeltavo
