/*
 * Makes a blocking wait on a socket interruptible by polling a second, private handle beside it.
 * raise() makes that handle readable and wait() empties it again. A raise that comes before the
 * wait is not lost, because the handle stays readable until then, and several raises merge into
 * one wake-up.
 */
#include "services/ssh/socket_wake.h"

#if defined(Q_OS_WIN)
#include <winsock2.h>
#else
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#endif

#include <cstdint>

namespace varnok {

#if defined(Q_OS_WIN)

SocketWake::SocketWake()
{
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
    const SOCKET s = ::socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
    if (s == INVALID_SOCKET)
        return;
    // Port 0 lets the system choose a free port, which getsockname() reads back so that the socket
    // can be connected to its own address. Non-blocking mode lets the draining loop in wait() end
    // once the queue is empty. If a step fails, m_handle stays -1.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    int length = sizeof address;
    u_long nonBlocking = 1;
    if (::bind(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::getsockname(s, reinterpret_cast<sockaddr *>(&address), &length) != 0
        || ::connect(s, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0
        || ::ioctlsocket(s, FIONBIO, &nonBlocking) != 0) {
        ::closesocket(s);
        return;
    }
    m_handle = qintptr(s);
}

SocketWake::~SocketWake()
{
    if (m_handle != -1)
        ::closesocket(SOCKET(m_handle));
    // Balances the WSAStartup() of the constructor, even when no socket could be made.
    WSACleanup();
}

void SocketWake::raise()
{
    if (m_handle != -1)
        ::send(SOCKET(m_handle), "w", 1, 0);
}

void SocketWake::wait(qintptr socket, int timeoutMs)
{
    WSAPOLLFD fds[2] = {{SOCKET(m_handle), POLLRDNORM, 0}, {SOCKET(socket), POLLRDNORM, 0}};
    const bool withSocket = socket != -1 && SOCKET(socket) != INVALID_SOCKET;
    // Without a wake socket the wait still works, but only the caller's socket or the timeout can
    // end it.
    if (m_handle == -1) {
        if (withSocket)
            WSAPoll(fds + 1, 1, timeoutMs);
        else
            Sleep(DWORD(timeoutMs));
        return;
    }
    WSAPoll(fds, withSocket ? 2 : 1, timeoutMs);
    if (fds[0].revents & POLLRDNORM) {
        char drained[64];
        // Each raise is a datagram of its own and recv() takes one at a time, so loop until none
        // is left.
        while (::recv(SOCKET(m_handle), drained, sizeof drained, 0) > 0) {
        }
    }
}

#else

SocketWake::SocketWake()
    : m_handle(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC))
{
}

SocketWake::~SocketWake()
{
    if (m_handle >= 0)
        ::close(int(m_handle));
}

void SocketWake::raise()
{
    // An eventfd accepts only 8-byte integers, which it adds to its counter.
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(int(m_handle), &one, sizeof one);
}

void SocketWake::wait(qintptr socket, int timeoutMs)
{
    // poll() skips negative descriptors, so a failed eventfd leaves only the socket and the
    // timeout.
    pollfd fds[2] = {{int(m_handle), POLLIN, 0}, {int(socket), POLLIN, 0}};
    ::poll(fds, socket >= 0 ? 2 : 1, timeoutMs);
    if (fds[0].revents & POLLIN) {
        uint64_t drained;
        // One read takes all raises: after three of them the counter is 3, and reading sets it
        // back to 0.
        [[maybe_unused]] ssize_t n = ::read(int(m_handle), &drained, sizeof drained);
    }
}

#endif

} // namespace varnok
