#pragma once

#include <QString>

namespace varnok::PastedText {

// Text for a program that marks pastes (bracketed paste): ESC and the other C0
// controls except tab, line feed and carriage return, and the C1 controls
// (U+0080 to U+009F), are taken out, so that nothing inside can end the paste
// early and have the rest run as typed.
QString forBracketedPaste(const QString &text);

// Whether the text holds a line end: in a shell that does not mark pastes,
// each one runs what came before it at once.
bool holdsLineEnds(const QString &text);

// The first lines of the text for a question before pasting: at most
// `maxLines` lines of at most `maxColumns` characters, controls shown as
// U+FFFD, and "…" on a line of its own when more follows.
QString preview(const QString &text, int maxLines = 5, int maxColumns = 120);

} // namespace varnok::PastedText
