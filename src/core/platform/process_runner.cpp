#include "platform/process_runner.h"

#include <QCoroProcess>
#include <QCoroSignal>
#include <QProcess>

#include <optional>

namespace varnok {

namespace {
// QProcess's state signal is a private one, and awaiting it directly binds a
// reference to the null private tag (undefined behaviour); this plain signal
// carries the change instead.
class StateRelay : public QObject {
    Q_OBJECT
public:
    explicit StateRelay(QProcess *process)
    {
        connect(process, &QProcess::stateChanged, this, [this](QProcess::ProcessState state) { emit changed(state); });
    }
signals:
    void changed(QProcess::ProcessState state);
};

void collect(QProcess &process, ProcessResult &result)
{
    result.standardOutput = process.readAllStandardOutput();
    result.standardError = process.readAllStandardError();
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
}

QCoro::Task<ProcessResult> run(QString program, QStringList arguments, std::optional<QByteArray> input,
                               std::chrono::milliseconds timeout)
{
    ProcessResult result;
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    // A program that reads its input gets the end of it at once instead of waiting for the time limit.
    if (!input)
        process.setStandardInputFile(QProcess::nullDevice());
    process.start(input ? QIODevice::ReadWrite : QIODevice::ReadOnly);
    // A program that cannot be found fails at once; do not wait for it to start.
    if (process.state() == QProcess::NotRunning)
        co_return result;
    // Starting ends in Running, or in NotRunning when the program could not be run.
    StateRelay relay(&process);
    while (process.state() == QProcess::Starting) {
        const auto changed = co_await qCoro(&relay, &StateRelay::changed, std::chrono::milliseconds(10000));
        if (!changed)
            break;
    }
    if (process.state() != QProcess::Running)
        co_return result;
    result.started = true;
    if (input) {
        process.write(*input);
        process.closeWriteChannel();
    }
    if (!co_await qCoro(process).waitForFinished(timeout)) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished(1000);
    }
    collect(process, result);
    co_return result;
}
} // namespace

QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments, std::chrono::milliseconds timeout)
{
    return run(std::move(program), std::move(arguments), std::nullopt, timeout);
}

QCoro::Task<ProcessResult> runProcessWithInput(QString program, QStringList arguments, QByteArray input,
                                               std::chrono::milliseconds timeout)
{
    return run(std::move(program), std::move(arguments), std::move(input), timeout);
}

ProcessResult runProcessBlocking(const QString &program, const QStringList &arguments, std::chrono::milliseconds timeout)
{
    ProcessResult result;
    QProcess process;
    process.setStandardInputFile(QProcess::nullDevice());
    process.start(program, arguments, QIODevice::ReadOnly);
    if (!process.waitForStarted(10000))
        return result;
    result.started = true;
    if (!process.waitForFinished(int(timeout.count()))) {
        result.timedOut = true;
        process.kill();
        process.waitForFinished(1000);
    }
    collect(process, result);
    return result;
}

} // namespace varnok

#include "process_runner.moc"
