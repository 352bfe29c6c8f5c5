/*
 * Turns the command line into DevstackOptions, builds the Devstack, adds the simulated peers
 * unless told not to, and runs the event loop until SIGINT or SIGTERM. Option values are checked
 * before anything starts, and a bad one ends the process with code 2. The signal handler only
 * writes a byte to a socket; the event loop reads it and does the real shutdown in normal context.
 * Once all is up, the addresses, the demo account and a final ready line go to stdout.
 */
#include "demo_data.h"
#include "devstack.h"
#include "peers_component.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>
#include <QSocketNotifier>
#include <QStandardPaths>

#include <csignal>
#include <functional>
#include <cstdio>

#include <sys/socket.h>
#include <unistd.h>

using namespace devstack;

namespace {

// The signal handler writes to index 1 and the event loop watches index 0; both are -1 until
// watchTermination() has made the pair. Global because a signal handler is given no context of its
// own.
int terminationPipe[2] = {-1, -1};

// Runs in signal context, where only async-signal-safe calls such as write() are allowed. Stopping
// the devstack from here could deadlock on a lock the interrupted code holds.
void onTermination(int)
{
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(terminationPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop through a pipe the loop watches.
void watchTermination(QObject *context, std::function<void()> onSignal)
{
    // The pair must exist before the handlers are installed. If it can't be made, both signals
    // keep the action they had and onSignal is not called.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, terminationPipe) != 0)
        return;
    auto *notifier = new QSocketNotifier(terminationPipe[0], QSocketNotifier::Read, context);
    QObject::connect(notifier, &QSocketNotifier::activated, context, [onSignal = std::move(onSignal)] {
        char byte;
        // Takes the byte out; left unread, it would make the notifier fire again and again.
        [[maybe_unused]] const auto read = ::read(terminationPipe[0], &byte, 1);
        onSignal();
    });
    struct sigaction action {};
    action.sa_handler = onTermination;
    sigemptyset(&action.sa_mask);
    // Lets restartable system calls that a signal interrupts resume instead of failing with EINTR.
    action.sa_flags = SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace

int main(int argc, char **argv)
{
    // Whoever reads our output may go away first (run.sh); that must not end the devstack.
    std::signal(SIGPIPE, SIG_IGN);
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("varnok-devstack"));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Local stand-ins for the outside peers of varnok_desk."));
    parser.addHelpOption();
    const QCommandLineOption stateOption(QStringLiteral("state"), QStringLiteral("Folder of the devstack's data."), QStringLiteral("DIR"));
    const QCommandLineOption configOption(QStringLiteral("config-out"), QStringLiteral("Where to write the client settings."), QStringLiteral("FILE"));
    const QCommandLineOption portOption(QStringLiteral("port"), QStringLiteral("Port of the main listener on 127.0.0.1 (default 54321, 0 = any)."), QStringLiteral("N"));
    const QCommandLineOption lifetimeOption(QStringLiteral("token-lifetime"), QStringLiteral("Access token lifetime in seconds (default 3600)."), QStringLiteral("SECONDS"));
    const QCommandLineOption confirmOption(QStringLiteral("confirm-email"), QStringLiteral("New accounts must confirm their e-mail address."));
    const QCommandLineOption resetOption(QStringLiteral("reset"), QStringLiteral("Start again from the demo data."));
    const QCommandLineOption noPeersOption(QStringLiteral("no-peers"),
                                           QStringLiteral("Run without the simulated home servers and the coordination server."));
    const QCommandLineOption rebootOption(QStringLiteral("reboot-seconds"),
                                          QStringLiteral("How long a simulated server stays quiet on a restart (default 20)."), QStringLiteral("SECONDS"));
    const QCommandLineOption statusOption(QStringLiteral("status-interval-ms"),
                                          QStringLiteral("Each simulated server's status message every N ms (default 1000)."), QStringLiteral("N"));
    parser.addOptions({stateOption, configOption, portOption, lifetimeOption, confirmOption, resetOption, noPeersOption, rebootOption,
                       statusOption});
    // Ends the process here on --help or an unknown option, so nothing below runs.
    parser.process(app);

    DevstackOptions options = DevstackOptions::defaults();
    options.stateDir = parser.isSet(stateOption)
                           ? parser.value(stateOption)
                           : QDir(QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation)).filePath(QStringLiteral("varnok-devstack"));
    // Absolute, so that paths built from it do not depend on the working directory.
    options.stateDir = QDir(options.stateDir).absolutePath();
    if (parser.isSet(configOption))
        options.configOut = QDir().absoluteFilePath(parser.value(configOption));
    bool ok = true;
    if (parser.isSet(portOption)) {
        // toUInt() fails on negative numbers and stray text, and the range check keeps the cast to
        // quint16 from wrapping: 65537 would become port 1.
        const uint port = parser.value(portOption).toUInt(&ok);
        if (!ok || port > 65535) {
            std::fprintf(stderr, "--port wants a number from 0 to 65535\n");
            return 2;
        }
        options.port = quint16(port);
    }
    if (parser.isSet(lifetimeOption)) {
        options.tokenLifetimeSeconds = parser.value(lifetimeOption).toInt(&ok);
        if (!ok || options.tokenLifetimeSeconds <= 0) {
            std::fprintf(stderr, "--token-lifetime wants a positive number of seconds\n");
            return 2;
        }
    }
    options.confirmEmail = parser.isSet(confirmOption);
    options.reset = parser.isSet(resetOption);

    // The devstack's own secrets live beside its data; the first start writes the defaults.
    const QString iniPath = QDir(options.stateDir).filePath(QStringLiteral("devstack.ini"));
    if (QFileInfo::exists(iniPath))
        options.readIni(iniPath);
    else
        options.writeIni(iniPath);

    Devstack devstack(options);
    // --reboot-seconds and --status-interval-ms are read only when the peers run.
    if (!parser.isSet(noPeersOption)) {
        DemoPeersOptions peers;
        if (parser.isSet(rebootOption)) {
            const int seconds = parser.value(rebootOption).toInt(&ok);
            if (!ok || seconds < 0) {
                std::fprintf(stderr, "--reboot-seconds wants a number of seconds\n");
                return 2;
            }
            // Given in seconds, kept in milliseconds: 20 becomes 20000.
            peers.rebootDelayMs = seconds * 1000;
        }
        if (parser.isSet(statusOption)) {
            const int ms = parser.value(statusOption).toInt(&ok);
            if (!ok || ms < 10) {
                std::fprintf(stderr, "--status-interval-ms wants a number of at least 10\n");
                return 2;
            }
            peers.statusIntervalMs = ms;
        }
        devstack.addComponent(std::make_unique<PeersComponent>(peers));
    }
    // Installed before start(), so the byte of a signal that comes during startup waits in the
    // socket until the event loop runs. The captured reference holds because devstack lives until
    // main() returns, after app.exec().
    watchTermination(&app, [&] {
        devstack.stop();
        QCoreApplication::quit();
    });

    QString error;
    if (!devstack.start(&error)) {
        std::fprintf(stderr, "devstack failed to start: %s\n", qPrintable(error));
        return 1;
    }
    std::printf("devstack backend on %s, control API at %s/__control/\n", qPrintable(devstack.baseUrl().toString()),
                qPrintable(devstack.baseUrl().toString()));
    std::printf("demo account: %s / %s\n", demo::userEmail, qPrintable(devstack.options().demoPassword));
    std::printf("devstack ready %s\n", qPrintable(devstack.settingsPath()));
    // Into a pipe, stdout is fully buffered; without the flush, a script waiting for the ready
    // line might not see it while the event loop runs.
    std::fflush(stdout);
    return app.exec();
}
