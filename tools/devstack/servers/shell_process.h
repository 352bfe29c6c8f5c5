#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace devstack {

// A child process for an SSH channel: a shell or a command, either on a
// pseudo-terminal or on three pipes. Plain POSIX so a worker thread may own it.
class ShellProcess {
public:
    struct Launch {
        std::vector<std::string> argv;
        std::vector<std::string> env; // "NAME=value"
        std::string workingDir;
        bool pty = false;
        int columns = 80;
        int rows = 24;
    };

    ShellProcess() = default;
    ShellProcess(const ShellProcess &) = delete;
    ShellProcess &operator=(const ShellProcess &) = delete;
    ~ShellProcess();

    bool start(const Launch &launch);
    bool running() const { return m_pid > 0 && !m_exited; }

    // With a pty, input and output share one descriptor.
    int inputFd() const { return m_inFd; }
    int outputFd() const { return m_outFd; }
    int errorFd() const { return m_errFd; } // -1 with a pty

    void closeInput();
    void closeOutput();
    void closeError();
    void resize(int columns, int rows);

    // Reaps the child without waiting; true once it has ended.
    bool poll();
    int exitCode() const { return m_exitCode; }
    // Ends the whole process group: SIGHUP, then SIGKILL.
    void terminate();

private:
    pid_t m_pid = -1;
    bool m_pty = false;
    bool m_exited = false;
    int m_exitCode = -1;
    int m_inFd = -1;
    int m_outFd = -1;
    int m_errFd = -1;
};

} // namespace devstack
