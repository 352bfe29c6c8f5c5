#include "platform/platform.h"

#include "platform/linux_platform.h"
#include "platform/windows_platform.h"

std::unique_ptr<Platform> Platform::makeNative()
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsPlatform>();
#else
    return std::make_unique<LinuxPlatform>();
#endif
}
