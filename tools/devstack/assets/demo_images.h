#pragma once

#include <QByteArray>
#include <QString>

namespace devstack {

// Small images and pages the devstack serves, drawn here so that nothing is
// fetched or checked in as a binary.
namespace DemoImages {
// The default avatar: a 128 x 128 PNG.
QByteArray defaultAvatarPng();
// The internet probe's answer: a 16 x 16 icon (one PNG image in an ICO file).
QByteArray faviconIco();
// A plain page for the homepage, forum and download addresses.
QByteArray placeholderPage(const QString &path);
} // namespace DemoImages

} // namespace devstack
