#include "utilities/stack_trace.h"

#include "utilities/freed_memory.h"
#include "utilities/stack_trace_session.h"

#include <QCoreApplication>
#include <QStringList>
#include <QThread>
#include <QTimer>

#if defined(__GLIBC__)
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#elif defined(Q_OS_WIN)
#include <windows.h>
// After windows.h, which it needs.
#include <dbghelp.h>

#include <cxxabi.h>

#include <cstdlib>
#include <mutex>
#endif

namespace varnok {

#if defined(__GLIBC__) || defined(Q_OS_WIN)
namespace {

QString demangle(const char *name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? QString::fromLatin1(demangled.get()) : QString::fromLatin1(name);
}

// One session over this process's modules, made when a stack is described.
// It holds the symbols of every module it reads (megabytes for our own), so
// it is let go a few seconds after the last use: error lines come in bursts,
// and a long-running program should not carry it for a single one. Neither
// libdw nor DbgHelp sessions are thread-safe.
std::mutex sessionLock;
quint64 sessionUse = 0;

} // namespace
#endif

#if defined(__GLIBC__)
namespace {

Dwfl *session = nullptr;

bool sessionOpen()
{
    return session != nullptr;
}

Dwfl *processDwfl()
{
    if (session)
        return session;
    static char *debuginfoPath = nullptr;
    static const Dwfl_Callbacks callbacks = {
        dwfl_linux_proc_find_elf,
        dwfl_standard_find_debuginfo,
        nullptr,
        &debuginfoPath,
    };
    Dwfl *d = dwfl_begin(&callbacks);
    if (!d)
        return d;
    dwfl_report_begin(d);
    if (dwfl_linux_proc_report(d, getpid()) != 0) {
        dwfl_end(d);
        return nullptr;
    }
    dwfl_report_end(d, nullptr, nullptr);
    session = d;
    return session;
}

void endSession()
{
    if (session) {
        dwfl_end(session);
        session = nullptr;
        returnFreedMemory(); // what libdw parsed is megabytes too
    }
}

// The function and place of one return address; called with the lock held.
void lookUp(void *address, QString &function, QString &where)
{
    // A return address points after the call: look up the call itself.
    const Dwarf_Addr pc = Dwarf_Addr(reinterpret_cast<quintptr>(address)) - 1;
    if (Dwfl *dwfl = processDwfl()) {
        if (Dwfl_Module *module = dwfl_addrmodule(dwfl, pc)) {
            if (const char *name = dwfl_module_addrname(module, pc))
                function = demangle(name);
            if (Dwfl_Line *line = dwfl_module_getsrc(module, pc)) {
                int lineNumber = 0;
                if (const char *file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr))
                    where = QString::fromLocal8Bit(file).section(QLatin1Char('/'), -2) + QLatin1Char(':') + QString::number(lineNumber);
            }
            if (where.isEmpty()) {
                const char *moduleName = dwfl_module_info(module, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                where = moduleName ? QString::fromLocal8Bit(moduleName) : QString();
            }
        }
    }
    if (function.isEmpty()) {
        Dl_info info{};
        if (dladdr(address, &info) && info.dli_sname)
            function = demangle(info.dli_sname);
        if (where.isEmpty() && info.dli_fname)
            where = QString::fromLocal8Bit(info.dli_fname);
    }
}

} // namespace
#elif defined(Q_OS_WIN)
namespace {

bool session = false;

bool sessionOpen()
{
    return session;
}

bool processSymbols()
{
    if (!session) {
        SymSetOptions(SYMOPT_UNDNAME | SYMOPT_DEFERRED_LOADS | SYMOPT_LOAD_LINES | SYMOPT_FAIL_CRITICAL_ERRORS);
        session = SymInitializeW(GetCurrentProcess(), nullptr, TRUE);
    }
    return session;
}

void endSession()
{
    if (session) {
        SymCleanup(GetCurrentProcess());
        session = false;
        returnFreedMemory();
    }
}

QString moduleOf(DWORD64 address, DWORD64 *base)
{
    HMODULE module = nullptr;
    if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                            reinterpret_cast<LPCWSTR>(quintptr(address)), &module))
        return {};
    *base = DWORD64(quintptr(module));
    wchar_t path[MAX_PATH] = {};
    const DWORD length = GetModuleFileNameW(module, path, MAX_PATH);
    return QString::fromWCharArray(path, int(length)).section(QLatin1Char('\\'), -1);
}

// Called with the lock held. DbgHelp reads no DWARF: our own functions are
// named by module and offset ("varnok_desk.exe+0x1a2b"), which addr2line
// turns into a line with the build's debug file.
void lookUp(void *address, QString &function, QString &where)
{
    const DWORD64 pc = DWORD64(reinterpret_cast<quintptr>(address)) - 1;
    if (processSymbols()) {
        alignas(SYMBOL_INFO) char buffer[sizeof(SYMBOL_INFO) + 512] = {};
        auto *symbol = reinterpret_cast<SYMBOL_INFO *>(buffer);
        symbol->SizeOfStruct = sizeof(SYMBOL_INFO);
        symbol->MaxNameLen = 511;
        DWORD64 displacement = 0;
        if (SymFromAddr(GetCurrentProcess(), pc, &displacement, symbol))
            function = demangle(symbol->Name);
        IMAGEHLP_LINE64 line{};
        line.SizeOfStruct = sizeof line;
        DWORD column = 0;
        if (SymGetLineFromAddr64(GetCurrentProcess(), pc, &column, &line) && line.FileName)
            where = QString::fromLocal8Bit(line.FileName).replace(QLatin1Char('\\'), QLatin1Char('/')).section(QLatin1Char('/'), -2)
                    + QLatin1Char(':') + QString::number(line.LineNumber);
    }
    if (where.isEmpty()) {
        DWORD64 base = 0;
        const QString module = moduleOf(pc, &base);
        if (!module.isEmpty())
            where = module + QStringLiteral("+0x") + QString::number(pc - base, 16);
    }
}

} // namespace
#endif

#if defined(__GLIBC__) || defined(Q_OS_WIN)
namespace {

// Called with the lock held, after a stack was described.
void scheduleRelease()
{
    const quint64 use = ++sessionUse;
    QCoreApplication *app = QCoreApplication::instance();
    if (!app || QThread::currentThread() != app->thread()) {
        endSession();
        return;
    }
    QTimer::singleShot(stackTraceSessionKeep, app, [use] {
        const std::lock_guard<std::mutex> guard(sessionLock);
        if (use == sessionUse)
            endSession();
    });
}

// Called with the lock held.
QString frameText(void *address)
{
    QString function;
    QString where;
    lookUp(address, function, where);
    if (function.isEmpty())
        function = QStringLiteral("<unknown>");
    if (where.isEmpty())
        where = QStringLiteral("<unknown>");
    return function + QStringLiteral(" (") + where + QLatin1Char(')');
}

} // namespace
#endif

StackFrames captureStack(int skip)
{
#if defined(__GLIBC__)
    void *frames[48];
    const int count = backtrace(frames, 48);
    const int first = std::min(count, 1 + std::max(0, skip));
    return StackFrames(frames + first, frames + count);
#elif defined(Q_OS_WIN)
    void *frames[48];
    const USHORT count = RtlCaptureStackBackTrace(DWORD(1 + std::max(0, skip)), 48, frames, nullptr);
    return StackFrames(frames, frames + count);
#else
    Q_UNUSED(skip);
    return {};
#endif
}

QString describeStack(const StackFrames &frames, int maxFrames)
{
#if defined(__GLIBC__) || defined(Q_OS_WIN)
    QStringList lines;
    const std::lock_guard<std::mutex> guard(sessionLock);
    for (int i = 0; i < int(frames.size()) && i < maxFrames; ++i)
        lines << QStringLiteral("#%1      %2").arg(i).arg(frameText(frames[size_t(i)]));
    if (!frames.empty())
        scheduleRelease();
    return lines.join(QLatin1Char('\n'));
#else
    Q_UNUSED(frames);
    Q_UNUSED(maxFrames);
    return {};
#endif
}

bool stackSessionOpen()
{
#if defined(__GLIBC__) || defined(Q_OS_WIN)
    const std::lock_guard<std::mutex> guard(sessionLock);
    return sessionOpen();
#else
    return false;
#endif
}

QString currentStackTrace(int skip)
{
    return describeStack(captureStack(skip + 1));
}

} // namespace varnok
