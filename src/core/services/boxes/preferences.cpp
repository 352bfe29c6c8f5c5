/*
 * Opens the plain JSON box under one fixed file name in the given directory and gives Preferences
 * its ownership.
 */
#include "services/boxes/preferences.h"

#include <QDir>

namespace varnok {

QString Preferences::fileName()
{
    return QStringLiteral("varnok_desk_preferences.json");
}

std::unique_ptr<Preferences> Preferences::open(const QString &directory)
{
    return std::make_unique<Preferences>(KeyValueBox::openPlain(QDir(directory).filePath(fileName())));
}

} // namespace varnok
