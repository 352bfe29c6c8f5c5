// Whole-pipeline figures of the terminal, in one run against a simulated home
// server's SSH in a child process (so its buffers do not count here):
//  - 100 MB of text printed by the remote shell through the SSH shell, the
//    emulator and the view painting at frame rate, against `ssh -T` of the
//    OpenSSH client writing the same output to /dev/null;
//  - the peak RSS growth with the scrollback full, and the longest time the
//    event loop was held (a frame blocked);
//  - key-to-echo latency on loopback.
// Run from the build folder: QT_QPA_PLATFORM=offscreen bench/terminal_bench [megabytes]

#include "home_server.h"
#include "services/ssh/ssh_shell.h"
#include "terminal/terminal_emulator.h"
#include "terminal/virtual_keyboard.h"
#include "widgets/terminal_view.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace varnok;
using namespace varnok::ui;
using namespace devstack;

namespace {

const QString user = QStringLiteral("arm");
const QString password = QStringLiteral("bench-pass");

qint64 statusKb(const char *field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(int(strlen(field))).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int serve()
{
    QTemporaryDir dir;
    HomeServerConfig config;
    config.id = QStringLiteral("bench");
    config.hostname = QStringLiteral("bench-box");
    config.httpPort = 0;
    config.wsPort = 0;
    config.sshPort = 0;
    config.accounts = {ServerAccount{user, password, QStringLiteral("admin"), QStringLiteral("benchhome")}};
    config.stateDir = dir.path();
    config.seedDemoContent = false;
    HomeServer server(config);
    if (!server.start() || server.sshPort() == 0)
        return 2;
    std::printf("port %u\n", unsigned(server.sshPort()));
    std::fflush(stdout);
    return QCoreApplication::exec();
}

// The remote command: `megabytes` of text lines, then a marker written so that its echo differs.
QString floodCommand(int megabytes)
{
    return QStringLiteral("yes 'The quick brown fox jumps over the lazy dog; 0123456789 abcdefghijklmnopqrstuvwxyz' | head -c %1")
        .arg(qint64(megabytes) * 1024 * 1024);
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc > 1 && QByteArray(argv[1]) == "--serve")
        return serve();
    const int megabytes = argc > 1 ? std::max(1, atoi(argv[1])) : 100;
    // --no-screen: the SSH shell alone, output counted and dropped (where the time goes).
    const bool screen = !(argc > 2 && QByteArray(argv[2]) == "--no-screen");

    QProcess server;
    server.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--serve")});
    if (!server.waitForReadyRead(20000)) {
        std::fprintf(stderr, "the simulated server did not start\n");
        return 1;
    }
    const int port = QString::fromLatin1(server.readLine()).section(QLatin1Char(' '), 1).trimmed().toInt();
    QTemporaryDir keys;

    TerminalEmulator terminal(24, 80);
    VirtualKeyboard keyboard;
    TerminalView view(&terminal, &keyboard);
    view.resize(1200, 800);
    view.show();
    SshShell shell;
    QMetaObject::Connection toScreen = QObject::connect(&shell, &SshShell::received, &terminal, &TerminalEmulator::write);
    QObject::connect(&terminal, &TerminalEmulator::outputReady, &shell, &SshShell::writeBytes);
    QObject::connect(&terminal, &TerminalEmulator::sizeChanged, &shell, &SshShell::resize);

    const auto spinUntil = [](const std::function<bool()> &done, int timeoutMs) {
        QElapsedTimer t;
        t.start();
        while (!done() && t.elapsed() < timeoutMs)
            QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 5);
        return done();
    };

    SshShellRequest request;
    request.host = QStringLiteral("127.0.0.1");
    request.port = port;
    request.user = user;
    request.password = password;
    request.serverId = QStringLiteral("bench");
    request.knownHostsFile = keys.filePath(QStringLiteral("known_hosts"));
    request.columns = terminal.columns();
    request.rows = terminal.rows();
    shell.open(request);
    if (!spinUntil([&] { return shell.state() == SshShell::State::open; }, 15000)) {
        std::fprintf(stderr, "no shell\n");
        return 1;
    }
    // Settle the prompt.
    spinUntil([] { return false; }, 500);

    // 1. The flood, through the screen.
    qint64 received = 0;
    bool done = false;
    QObject::connect(&shell, &SshShell::received, [&](const QString &text) {
        received += text.size();
        if (text.contains(QLatin1String("__DONE__")))
            done = true;
    });
    // The longest gap between two turns of a 5 ms timer: a frame held that long.
    qint64 longestStall = 0;
    QElapsedTimer tick;
    QTimer stallProbe;
    stallProbe.setInterval(5);
    QObject::connect(&stallProbe, &QTimer::timeout, [&] {
        longestStall = std::max(longestStall, tick.restart());
    });
    if (!screen)
        QObject::disconnect(toScreen);
    const qint64 rssBefore = statusKb("VmRSS:");
    const int paintsBefore = view.paintCount();
    QElapsedTimer clock;
    clock.start();
    tick.start();
    stallProbe.start();
    terminal.sendText(floodCommand(megabytes) + QStringLiteral("; echo __DO''NE__\r"));
    spinUntil([&] { return done; }, 600000);
    const double ours = clock.elapsed() / 1000.0;
    stallProbe.stop();
    const qint64 peakGrowthKb = statusKb("VmHWM:") - rssBefore;
    const int paints = view.paintCount() - paintsBefore;

    // 2. The same output by OpenSSH to /dev/null.
    QFile askpass(keys.filePath(QStringLiteral("askpass.sh")));
    askpass.open(QIODevice::WriteOnly);
    askpass.write("#!/bin/sh\necho '" + password.toUtf8() + "'\n");
    askpass.close();
    askpass.setPermissions(QFile::ReadOwner | QFile::ExeOwner);
    // -T as asked (pipes on the server), -tt too: a pty on the server, as the page's shell has.
    const auto runSsh = [&](const QString &mode, int *exitCode) {
        QProcess ssh;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("SSH_ASKPASS"), askpass.fileName());
        env.insert(QStringLiteral("SSH_ASKPASS_REQUIRE"), QStringLiteral("force"));
        env.remove(QStringLiteral("DISPLAY"));
        ssh.setProcessEnvironment(env);
        ssh.setStandardOutputFile(QStringLiteral("/dev/null"));
        ssh.setStandardInputFile(QProcess::nullDevice());
        QElapsedTimer sshClock;
        sshClock.start();
        ssh.start(QStringLiteral("ssh"), {mode, QStringLiteral("-p"), QString::number(port), QStringLiteral("-F"), QStringLiteral("/dev/null"),
                                          QStringLiteral("-o"), QStringLiteral("StrictHostKeyChecking=no"), QStringLiteral("-o"),
                                          QStringLiteral("UserKnownHostsFile=/dev/null"), QStringLiteral("-o"), QStringLiteral("LogLevel=ERROR"),
                                          QStringLiteral("-o"), QStringLiteral("PreferredAuthentications=password"),
                                          user + QStringLiteral("@127.0.0.1"), floodCommand(megabytes)});
        ssh.waitForFinished(600000);
        *exitCode = ssh.exitCode();
        return sshClock.elapsed() / 1000.0;
    };
    int sshExit = 0;
    int sshPtyExit = 0;
    const double theirs = runSsh(QStringLiteral("-T"), &sshExit);
    const double theirsPty = runSsh(QStringLiteral("-tt"), &sshPtyExit);

    // 3. Key to echo: one character, until the screen shows it.
    std::vector<double> latencies;
    for (int i = 0; i < 200; ++i) {
        if (!screen)
            break;
        const QPoint before = terminal.cursor();
        bool echoed = false;
        auto c = QObject::connect(&terminal, &TerminalEmulator::damaged, [&] { echoed = terminal.cursor() != before; });
        QElapsedTimer k;
        k.start();
        terminal.sendText(QStringLiteral("a"));
        spinUntil([&] { return echoed; }, 2000);
        latencies.push_back(k.nsecsElapsed() / 1e6);
        QObject::disconnect(c);
        if (i % 50 == 49) {
            terminal.sendChar(U'\x15', 0); // Ctrl+U: clear the line
            spinUntil([] { return false; }, 50);
        }
    }
    std::sort(latencies.begin(), latencies.end());

    const double mb = megabytes;
    std::printf("flood: %d MB through SshShell%s in %.2f s = %.1f MB/s (%lld chars, %d paints)\n", megabytes, screen ? "+TerminalEmulator+TerminalView" : " alone",
                ours, mb / ours, received, paints);
    std::printf("ssh -T to /dev/null (exit %d): %.2f s = %.1f MB/s\n", sshExit, theirs, mb / theirs);
    std::printf("ssh -tt to /dev/null (exit %d): %.2f s = %.1f MB/s\n", sshPtyExit, theirsPty, mb / theirsPty);
    std::printf("ratio: %.2fx of ssh -T, %.2fx of ssh -tt\n", theirs / ours, theirsPty / ours);
    std::printf("peak RSS growth: %.1f MB (scrollback %d lines)\n", peakGrowthKb / 1024.0, terminal.scrollbackSize());
    std::printf("longest event-loop stall during the flood: %lld ms\n", longestStall);
    if (!latencies.empty())
        std::printf("key-to-echo: median %.2f ms, p95 %.2f ms, max %.2f ms (%zu keys)\n", latencies[latencies.size() / 2],
                latencies[latencies.size() * 95 / 100], latencies.back(), latencies.size());
    shell.close();
    server.kill();
    server.waitForFinished();
    return 0;
}
