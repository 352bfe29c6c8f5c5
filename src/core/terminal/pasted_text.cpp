/*
 * Prepares pasted text: forBracketedPaste filters what goes to a program, while preview shapes the
 * first lines for display. Both work on copies and share isControl.
 */
#include "terminal/pasted_text.h"

#include "utilities/display_name.h"

#include <QStringList>

namespace varnok::PastedText {

namespace {

bool isControl(char16_t u)
{
    // Tab, CR and LF count as controls here, so callers exempt or replace them; DEL (U+007F) does
    // not count.
    return u < 0x20 || (u >= 0x80 && u <= 0x9F);
}

} // namespace

QString forBracketedPaste(const QString &text)
{
    QString out;
    out.reserve(text.size());
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (isControl(u) && u != u'\t' && u != u'\n' && u != u'\r')
            continue;
        out.append(c);
    }
    return out;
}

bool holdsLineEnds(const QString &text)
{
    return text.contains(QLatin1Char('\n')) || text.contains(QLatin1Char('\r'));
}

QString preview(const QString &text, int maxLines, int maxColumns)
{
    QString unified = text;
    // CR LF goes first, or it would become two line ends.
    unified.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    const QStringList lines = unified.split(QLatin1Char('\n'));
    QStringList shown;
    for (qsizetype i = 0; i < lines.size() && i < maxLines; ++i) {
        QString line = lines.at(i);
        line.replace(QLatin1Char('\t'), QLatin1Char(' '));
        for (QChar &c : line)
            if (isControl(c.unicode()))
                c = QChar::ReplacementCharacter;
        // The ellipsis comes on top of maxColumns.
        if (line.size() > maxColumns)
            line = line.left(maxColumns) + QChar(0x2026);
        shown << displayName(line);
    }
    // A last line end leaves an empty last part, which is not a line of its own.
    qsizetype count = lines.size();
    // "a\nb\n" splits into three parts but counts as two lines; the loop below then drops the
    // empty third part.
    if (count > 1 && lines.last().isEmpty())
        --count;
    if (count > maxLines)
        shown << QString(QChar(0x2026));
    else
        while (shown.size() > count)
            shown.removeLast();
    return shown.join(QLatin1Char('\n'));
}

} // namespace varnok::PastedText
