#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

namespace varnok {

// The system whose default application would open the file.
enum class OpenerSystem { windows, linux };

constexpr OpenerSystem hostOpenerSystem()
{
#ifdef Q_OS_WIN
    return OpenerSystem::windows;
#else
    return OpenerSystem::linux;
#endif
}

// Whether handing a file to the system's default application may run code in
// it rather than show it: on Windows by the name's type (programs, scripts,
// shortcuts, installers, registry files...); on Linux scripts with a "#!" line,
// ELF programs (AppImages among them), launchers and shell scripts by name,
// and the Windows programs a compatibility layer would start.
// `firstBytes`: the start of the file's content (a few bytes are enough).
bool runsCode(const QString &fileName, QByteArrayView firstBytes, OpenerSystem system = hostOpenerSystem());

// The start of a local file that runsCode looks at (empty when unreadable).
QByteArray firstBytesOf(const QString &localPath);

} // namespace varnok
