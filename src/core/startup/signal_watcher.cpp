/*
 * Carries SIGINT and SIGTERM out of the signal handler, where very few calls are allowed, to
 * terminationRequested on the event loop. On Unix the handler writes the signal number to a socket
 * pair watched by a notifier; elsewhere it stores the number in an atomic that a timer polls. The
 * destructor restores the default handling.
 */
#include "startup/signal_watcher.h"

#include <QSocketNotifier>
#include <QTimer>

#include <atomic>
#include <csignal>

#ifdef Q_OS_UNIX
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

namespace varnok {

#ifdef Q_OS_UNIX
namespace {
int signalPipe[2] = {-1, -1};

void onSignal(int sig)
{
    const char byte = char(sig);
    // write may be called in a signal handler, and the non-blocking end drops the byte when the
    // buffer is full instead of hanging.
    [[maybe_unused]] auto n = ::write(signalPipe[1], &byte, 1);
}
} // namespace

SignalWatcher::SignalWatcher(QObject *parent) : QObject(parent)
{
    // The pair is made once per process and stays open, so a later watcher reuses it.
    if (signalPipe[0] < 0) {
        if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, signalPipe) != 0)
            return;
        ::fcntl(signalPipe[1], F_SETFL, O_NONBLOCK);
    }
    m_notifier = new QSocketNotifier(signalPipe[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        char byte = 0;
        if (::read(signalPipe[0], &byte, 1) == 1)
            emit terminationRequested(int(byte));
    });
    struct sigaction action = {};
    action.sa_handler = onSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

SignalWatcher::~SignalWatcher()
{
    ::signal(SIGINT, SIG_DFL);
    ::signal(SIGTERM, SIG_DFL);
}
#else
namespace {
std::atomic<int> pendingSignal{0};
void onSignal(int sig)
{
    pendingSignal = sig;
}
} // namespace

SignalWatcher::SignalWatcher(QObject *parent) : QObject(parent)
{
    std::signal(SIGINT, onSignal);
    std::signal(SIGTERM, onSignal);
    auto *poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [this] {
        // exchange reads and resets in one step, so a signal is reported once; of two within one
        // tick the later remains.
        if (const int sig = pendingSignal.exchange(0))
            emit terminationRequested(sig);
    });
    poll->start(200);
}

SignalWatcher::~SignalWatcher()
{
    std::signal(SIGINT, SIG_DFL);
    std::signal(SIGTERM, SIG_DFL);
}
#endif

} // namespace varnok
