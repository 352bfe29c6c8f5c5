#pragma once

#include <QString>

struct PackageInfo {
    QString appName;
    QString packageName;
    QString version;
    QString buildNumber;

    static PackageInfo current();
};
