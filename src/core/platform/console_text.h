#pragma once

#include <QByteArray>
#include <QString>

namespace varnok {

// What a console program printed into our pipe, as text. Windows console
// programs write in the OEM code page when their output is redirected, which
// differs from the ANSI one (and from UTF-8, which our manifest makes ours);
// elsewhere the locale's encoding.
QString consoleText(const QByteArray &bytes);

} // namespace varnok
