#pragma once

#include "platform/device_info.h"

#include <QCoroTask>
#include <QMap>
#include <QString>

namespace varnok {

struct PackageInfo;

// Builds the log labels from the device information and the package.
QMap<QString, QString> buildLogLabels(const DeviceInfo &device, const PackageInfo &package);

// Files of the two key-value boxes in the documents folder.
inline constexpr const char *safeBoxFileName = "varnok_desk_safe.box";
inline constexpr const char *plainBoxFileName = "varnok_desk_box.json";

// The folder of ours inside the documents folder (0700): store, boxes, key file.
QString dataFolderIn(const QString &documents);
// Moves files earlier versions kept in the documents folder itself into it.
void moveEarlierFiles(const QString &documents, const QString &data);

// Throws StartupFailure unless the folder exists (or can be made) and can be written.
void requireWritableFolder(const QString &folder);

// Creates the process-wide services in their fixed order. Catches nothing:
// a failing step ends it with that error. `settings` and `platform` must be
// set; `pathProvider` is the system's unless set before.
QCoro::Task<> globalInit();

} // namespace varnok
