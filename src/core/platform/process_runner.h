#pragma once

#include "platform/console_text.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>
#include <QStringList>

#include <chrono>

namespace varnok {

struct ProcessResult {
    bool started = false;
    bool timedOut = false;
    int exitCode = -1;
    QByteArray standardOutput;
    QByteArray standardError;

    bool succeeded() const { return started && !timedOut && exitCode == 0; }
    QString output() const { return consoleText(standardOutput); }
    QString errorOutput() const { return consoleText(standardError); }
};

// Runs a program with an argument list (never through a shell) and waits for it.
QCoro::Task<ProcessResult> runProcess(QString program, QStringList arguments,
                                      std::chrono::milliseconds timeout = std::chrono::seconds(30));
// The same, with `input` written to the program's standard input (then closed).
QCoro::Task<ProcessResult> runProcessWithInput(QString program, QStringList arguments, QByteArray input,
                                               std::chrono::milliseconds timeout);
// Blocks the calling thread until the program ends or the time is up (clean-up at exit).
ProcessResult runProcessBlocking(const QString &program, const QStringList &arguments,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(30));

} // namespace varnok
