#include "platform/process_runner.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, std::chrono::milliseconds timeout)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.start(QIODevice::ReadOnly);
    // A program that cannot be found fails at once; do not wait for it to start.
    if (process.state() == QProcess::NotRunning)
        co_return result;
    // Starting ends in Running, or in NotRunning when the program could not be run.
    while (process.state() == QProcess::Starting) {
        const auto changed = co_await qCoro(&process, &QProcess::stateChanged, std::chrono::milliseconds(10000));
        if (!changed)
            break;
    }
    if (process.state() != QProcess::Running)
        co_return result;
    result.started = true;
    if (!co_await qCoro(process).waitForFinished(timeout)) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished(1000);
    }
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    co_return result;
}
