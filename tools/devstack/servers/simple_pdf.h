#pragma once

#include <QByteArray>
#include <QStringList>

namespace devstack {

// A one-page PDF with a title and lines of text in a standard font, written
// by hand so no GUI is needed.
class SimplePdf {
public:
    static QByteArray make(const QString &title, const QStringList &lines);
};

} // namespace devstack
