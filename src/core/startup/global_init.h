#pragma once

#include "platform/device_info.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

struct PackageInfo;

// Builds the log labels from the device information and the package.
QMap<QString, QString> buildLogLabels(const DeviceInfo &device, const PackageInfo &package);

// Creates the process-wide services in their fixed order. Catches nothing:
// a failing step ends it with that error. `settings` and `platform` must be set.
QCoro::Task<> globalInit();
