/*
 * Carries the application's names, version and build number as plain text.
 */
#pragma once

#include <QString>

namespace varnok {

struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;

    static PackageInfo current();
};

} // namespace varnok
