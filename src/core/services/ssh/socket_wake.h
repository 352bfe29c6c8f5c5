#pragma once

#include <QtGlobal>

namespace varnok {

// Lets another thread wake a thread that waits on a socket: an eventfd on
// Linux; on Windows, where only sockets can be polled, a UDP socket on
// loopback connected to itself.
class SocketWake {
public:
    SocketWake();
    ~SocketWake();
    SocketWake(const SocketWake &) = delete;
    SocketWake &operator=(const SocketWake &) = delete;

    // From any thread.
    void raise();
    // Waits until `socket` (a native socket, or -1 for none) is readable,
    // the wake is raised, or `timeoutMs` has passed; a raised wake is taken.
    void wait(qintptr socket, int timeoutMs);

private:
    qintptr m_handle = -1;
};

} // namespace varnok
