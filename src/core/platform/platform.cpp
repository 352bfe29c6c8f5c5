/*
 * Hands out the platform's services, each created on the first call of its getter and then kept in
 * a member. A setter called before that puts another object in its place, and the make functions
 * choose the Windows or Linux class at compile time.
 */
#include "platform/platform.h"

#include "platform/key_protector.h"

#include "platform/file_opener.h"
#include "platform/linux_drive_mapper.h"
#include "platform/linux_keep_awake.h"
#include "platform/linux_platform.h"
#include "platform/linux_sleep_watch.h"
#include "platform/linux_sshfs_probe.h"
#include "platform/windows_drive_mapper.h"
#include "platform/windows_keep_awake.h"
#include "platform/windows_platform.h"
#include "platform/windows_sleep_watch.h"
#include "platform/windows_sshfs_probe.h"

namespace varnok {

Platform::Platform() = default;
Platform::~Platform() = default;

// The reference is to an object owned here: it ends with this Platform or with the next
// setDrives().
DriveMapper &Platform::drives()
{
    if (!m_drives)
        m_drives = makeDrives();
    return *m_drives;
}

// Destroys the mapper held so far. A null pointer makes the next drives() call build the native
// one again.
void Platform::setDrives(std::unique_ptr<DriveMapper> drives)
{
    m_drives = std::move(drives);
}

SshfsProbe &Platform::sshfs()
{
    if (!m_sshfs)
        m_sshfs = makeSshfs();
    return *m_sshfs;
}

// The default for platforms that don't override it. LinuxPlatform does, with the same class as the
// branch below.
std::unique_ptr<DriveMapper> Platform::makeDrives() const
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsDriveMapper>();
#else
    return std::make_unique<LinuxDriveMapper>();
#endif
}

std::unique_ptr<SshfsProbe> Platform::makeSshfs() const
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsSshfsProbe>();
#else
    return std::make_unique<LinuxSshfsProbe>();
#endif
}

void Platform::setSshfs(std::unique_ptr<SshfsProbe> probe)
{
    m_sshfs = std::move(probe);
}

// Not kept like the services: each call makes a new protector, which the caller owns.
std::unique_ptr<KeyProtector> Platform::keyProtector() const
{
    return makeNativeKeyProtector();
}

KeepAwake &Platform::keepAwake()
{
    if (!m_keepAwake)
        m_keepAwake = makeKeepAwake();
    return *m_keepAwake;
}

// Replacing a LinuxKeepAwake also ends its hold on the screen saver, since its destructor gives it
// back.
void Platform::setKeepAwake(std::unique_ptr<KeepAwake> keepAwake)
{
    m_keepAwake = std::move(keepAwake);
}

FileOpener &Platform::files()
{
    if (!m_files)
        m_files = std::make_unique<FileOpener>();
    return *m_files;
}

void Platform::setFiles(std::unique_ptr<FileOpener> files)
{
    m_files = std::move(files);
}

std::unique_ptr<KeepAwake> Platform::makeKeepAwake() const
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsKeepAwake>();
#else
    return std::make_unique<LinuxKeepAwake>();
#endif
}

// On Linux the watch subscribes in its constructor, so sleep and wake go unnoticed until this is
// first called.
SleepWatch &Platform::sleepWatch()
{
    if (!m_sleepWatch)
        m_sleepWatch = makeSleepWatch();
    return *m_sleepWatch;
}

void Platform::setSleepWatch(std::unique_ptr<SleepWatch> watch)
{
    m_sleepWatch = std::move(watch);
}

std::unique_ptr<SleepWatch> Platform::makeSleepWatch() const
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsSleepWatch>();
#else
    return std::make_unique<LinuxSleepWatch>();
#endif
}

// The caller owns the result; its services are still unbuilt at this point.
std::unique_ptr<Platform> Platform::makeNative()
{
#ifdef Q_OS_WIN
    return std::make_unique<WindowsPlatform>();
#else
    return std::make_unique<LinuxPlatform>();
#endif
}

} // namespace varnok
