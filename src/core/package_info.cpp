/*
 * Builds the application's names and version from literals and macros fixed at compile time.
 */
#include "package_info.h"

#include "app_version.h"

namespace varnok {

PackageInfo PackageInfo::current()
{
    return PackageInfo{QStringLiteral("varnok_desk"), QStringLiteral("varnok_desk"),
                       QStringLiteral(VARNOK_VERSION), QStringLiteral(VARNOK_BUILD_NUMBER)};
}

} // namespace varnok
