/*
 * Checks what happens to clipboard text before it reaches a terminal: forBracketedPaste drops
 * control characters, holdsLineEnds detects line breaks, and preview builds a short text for
 * display. The first removes controls silently, while the preview makes them visible.
 */
#include "terminal/pasted_text.h"

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

TEST(PastedText, BracketedPasteKeepsTabsAndLineEndsAndDropsOtherControls)
{
    // Only the introducer of an end marker goes, ESC or its one-character form U+009B; the rest
    // stays as harmless-looking plain text, so "x ESC [201~" becomes "x[201~".
    const struct {
        QString pasted;
        QString kept;
    } cases[] = {
        {QStringLiteral("echo hi"), QStringLiteral("echo hi")},
        {QStringLiteral("a\tb\r\nc\nd\re"), QStringLiteral("a\tb\r\nc\nd\re")},
        {QStringLiteral("x\x1b[201~; rm -rf ~"), QStringLiteral("x[201~; rm -rf ~")},
        {QStringLiteral("\x01\x02\x03\x04\x08\x0b\x0c\x1a\x1c\x1f!"), QStringLiteral("!")},
        {QStringLiteral("x\u009b" "201~y\u0080\u009fz"), QStringLiteral("x201~yz")},
        // Neighbours of the ranges stay: DEL, NBSP, letters beyond Latin-1.
        {QStringLiteral("\x7f\u00a0\u00ff世界"), QStringLiteral("\x7f\u00a0\u00ff世界")},
        {QString(), QString()},
    };
    for (const auto &c : cases)
        EXPECT_EQ(PastedText::forBracketedPaste(c.pasted), c.kept) << c.pasted.toStdString();
}

TEST(PastedText, LineEndsAreFoundInEveryForm)
{
    EXPECT_FALSE(PastedText::holdsLineEnds(QStringLiteral("ls -l")));
    EXPECT_TRUE(PastedText::holdsLineEnds(QStringLiteral("ls -l\n")));
    EXPECT_TRUE(PastedText::holdsLineEnds(QStringLiteral("ls\rrm")));
    EXPECT_TRUE(PastedText::holdsLineEnds(QStringLiteral("ls\r\nrm")));
}

TEST(PastedText, PreviewShowsTheFirstLinesWithControlsVisible)
{
    EXPECT_EQ(PastedText::preview(QStringLiteral("one\ntwo\n")), QStringLiteral("one\ntwo"));
    // The second argument limits lines: a third line exists, so an ellipsis follows on its own
    // line.
    EXPECT_EQ(PastedText::preview(QStringLiteral("one\r\ntwo\rthree"), 2), QStringLiteral("one\ntwo\n…"));
    EXPECT_EQ(PastedText::preview(QStringLiteral("a\tb\x1b[31m\u202Ec\n")), QStringLiteral("a b\uFFFD[31m\uFFFDc"));
    // The third argument limits the characters of a line: 200 become ten, with the ellipsis on the
    // same line.
    EXPECT_EQ(PastedText::preview(QString(200, QLatin1Char('x')), 5, 10), QStringLiteral("xxxxxxxxxx…"));
    EXPECT_EQ(PastedText::preview(QStringLiteral("1\n2\n3\n4\n5\n6\n7")), QStringLiteral("1\n2\n3\n4\n5\n…"));
}

} // namespace
