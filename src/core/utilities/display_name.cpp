/*
 * Swaps each bidirectional control character (U+202A to U+202E, U+2066 to U+2069) for U+FFFD, so
 * the length stays the same.
 */
#include "utilities/display_name.h"

namespace varnok {

namespace {

bool reordersText(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= 0x202A && u <= 0x202E) || (u >= 0x2066 && u <= 0x2069);
}

} // namespace

QString displayName(const QString &name)
{
    QString shown = name;
    for (QChar &c : shown)
        if (reordersText(c))
            c = QChar::ReplacementCharacter;
    return shown;
}

} // namespace varnok
