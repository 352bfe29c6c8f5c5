#include "utilities/child_lifetime.h"

#include <QProcess>

#if defined(Q_OS_LINUX)
#include <csignal>
#include <sys/prctl.h>
#elif defined(Q_OS_WIN)
#include <windows.h>
#endif

namespace varnok {

#if defined(Q_OS_WIN)
namespace {
// One job for the whole run; its handle is never closed by us, so the system
// closes it (and kills the members) when the client ends.
HANDLE clientJob()
{
    static HANDLE job = [] {
        HANDLE h = CreateJobObjectW(nullptr, nullptr);
        if (h) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION info{};
            info.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(h, JobObjectExtendedLimitInformation, &info, sizeof info);
        }
        return h;
    }();
    return job;
}
} // namespace
#endif

void bindBeforeStart(QProcess *process)
{
#if defined(Q_OS_LINUX)
    process->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGKILL); });
#else
    Q_UNUSED(process);
#endif
}

void adoptAfterStart(QProcess *process)
{
#if defined(Q_OS_WIN)
    const HANDLE job = clientJob();
    if (!job || process->processId() <= 0)
        return;
    HANDLE child = OpenProcess(PROCESS_SET_QUOTA | PROCESS_TERMINATE, FALSE, DWORD(process->processId()));
    if (child) {
        AssignProcessToJobObject(job, child);
        CloseHandle(child);
    }
#else
    Q_UNUSED(process);
#endif
}

} // namespace varnok
