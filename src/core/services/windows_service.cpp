/*
 * Passes each call straight to the drive layer of the global platform object and keeps no state of
 * its own. The methods that return a task are not coroutines: they hand back the very task the
 * drive layer made, so its result and exceptions reach the awaiting caller unchanged. The global
 * platform must be set before the first call, since each method goes through it.
 */
#include "services/windows_service.h"

#include "globals.h"
#include "platform/drive_mapper.h"
#include "platform/platform.h"

namespace varnok {

QCoro::Task<std::optional<QString>> WindowsService::getAvailableMountPoint()
{
    // An empty label stands for no label, so both overloads end in the same drive-layer call.
    return platform->drives().getAvailableMountPoint(QString());
}

QCoro::Task<std::optional<QString>> WindowsService::getAvailableMountPoint(QString label)
{
    return platform->drives().getAvailableMountPoint(std::move(label));
}

QCoro::Task<std::optional<QString>> WindowsService::fallbackGetAvailableMountPoint()
{
    return platform->drives().fallbackGetAvailableMountPoint();
}

QCoro::Task<> WindowsService::mountPathAtPoint(QString path, QString point, std::optional<QString> password,
                                               std::optional<QString> user, std::optional<QString> hostKeyAlias)
{
    // An absent user, password or alias is passed on as nullopt and must not be turned into an
    // empty string, since an empty user or password is refused.
    return platform->drives().mountPathAtPoint(std::move(path), std::move(point), std::move(password), std::move(user),
                                               std::move(hostKeyAlias));
}

QCoro::Task<> WindowsService::setNetLabel(QString path, QString label)
{
    return platform->drives().setNetLabel(std::move(path), std::move(label));
}

QCoro::Task<std::optional<QString>> WindowsService::getPathMountingPoint(QString path)
{
    return platform->drives().getPathMountingPoint(std::move(path));
}

QCoro::Task<> WindowsService::explorerMountingPoint(QString point)
{
    return platform->drives().explorerMountingPoint(std::move(point));
}

QCoro::Task<> WindowsService::deleteMountingPoint(QString point)
{
    return platform->drives().deleteMountingPoint(std::move(point));
}

void WindowsService::cleanEphemeralMountPoint()
{
    platform->drives().cleanEphemeralMountPoint();
}

void WindowsService::cleanTsNetProcess()
{
    platform->drives().cleanTsNetProcess();
}

QStringList WindowsService::ephemeralMountPoint()
{
    return platform->drives().ephemeralMountPoint();
}

void WindowsService::trackTsNetProcess(qint64 pid)
{
    platform->drives().trackTsNetProcess(pid);
}

} // namespace varnok
