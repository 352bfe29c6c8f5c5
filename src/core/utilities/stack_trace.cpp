#include "utilities/stack_trace.h"

#include <QStringList>

#if defined(__GLIBC__)
#include <cxxabi.h>
#include <execinfo.h>

#include <cstdlib>
#include <memory>

namespace varnok {

#endif

QString currentStackTrace(int skip)
{
#if defined(__GLIBC__)
    void *frames[48];
    const int count = backtrace(frames, 48);
    std::unique_ptr<char *, void (*)(void *)> symbols(backtrace_symbols(frames, count), std::free);
    if (!symbols)
        return {};
    QStringList lines;
    int index = 0;
    for (int i = 1 + skip; i < count; ++i) {
        // Form: module(function+offset) [address]
        const QString raw = QString::fromLocal8Bit(symbols.get()[i]);
        QString module = raw.section(QLatin1Char('('), 0, 0).trimmed();
        QString function = raw.section(QLatin1Char('('), 1).section(QLatin1Char(')'), 0, 0).section(QLatin1Char('+'), 0, 0);
        if (!function.isEmpty()) {
            int status = 0;
            std::unique_ptr<char, void (*)(void *)> demangled(
                abi::__cxa_demangle(function.toLatin1().constData(), nullptr, nullptr, &status), std::free);
            if (status == 0 && demangled)
                function = QString::fromLatin1(demangled.get());
        } else {
            function = QStringLiteral("<unknown>");
        }
        if (module.isEmpty())
            module = QStringLiteral("<unknown>");
        lines << QStringLiteral("#%1      %2 (%3)").arg(index++).arg(function, module);
    }
    return lines.join(QLatin1Char('\n'));
#else
    Q_UNUSED(skip);
    return {};
#endif
}

} // namespace varnok
