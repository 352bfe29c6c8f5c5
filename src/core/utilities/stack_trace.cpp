#include "utilities/stack_trace.h"

#include <QStringList>

#if defined(__GLIBC__)
#include <cxxabi.h>
#include <dlfcn.h>
#include <elfutils/libdwfl.h>
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#endif

namespace varnok {

#if defined(__GLIBC__)
namespace {

QString demangle(const char *name)
{
    int status = 0;
    std::unique_ptr<char, void (*)(void *)> demangled(abi::__cxa_demangle(name, nullptr, nullptr, &status), std::free);
    return status == 0 && demangled ? QString::fromLatin1(demangled.get()) : QString::fromLatin1(name);
}

// One session over this process's modules, made on first use and kept.
Dwfl *processDwfl()
{
    static Dwfl *dwfl = [] {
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
            return static_cast<Dwfl *>(nullptr);
        }
        dwfl_report_end(d, nullptr, nullptr);
        return d;
    }();
    return dwfl;
}

QString frameText(void *address)
{
    static std::mutex lock; // libdw sessions are not thread-safe
    const std::lock_guard<std::mutex> guard(lock);
    // A return address points after the call: look up the call itself.
    const Dwarf_Addr pc = Dwarf_Addr(reinterpret_cast<quintptr>(address)) - 1;
    QString function;
    QString where;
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
#else
    Q_UNUSED(skip);
    return {};
#endif
}

QString describeStack(const StackFrames &frames, int maxFrames)
{
#if defined(__GLIBC__)
    QStringList lines;
    for (int i = 0; i < int(frames.size()) && i < maxFrames; ++i)
        lines << QStringLiteral("#%1      %2").arg(i).arg(frameText(frames[size_t(i)]));
    return lines.join(QLatin1Char('\n'));
#else
    Q_UNUSED(frames);
    Q_UNUSED(maxFrames);
    return {};
#endif
}

QString currentStackTrace(int skip)
{
    return describeStack(captureStack(skip + 1));
}

} // namespace varnok
