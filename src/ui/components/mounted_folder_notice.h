#pragma once

#include <QCoroTask>
#include <QString>

class QWidget;

namespace varnok::ui {

// Where a folder was mounted when no file manager could show it, with a
// button that copies the path.
namespace MountedFolderNotice {
void show(QWidget *context, const QString &point);
QCoro::Task<> ask(QWidget *context, QString point);
} // namespace MountedFolderNotice

} // namespace varnok::ui
