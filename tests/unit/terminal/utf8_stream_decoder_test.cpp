/*
 * Checks that UTF-8 arriving in arbitrary pieces decodes to the same text as in one piece. decode
 * returns the characters completed so far and holds back an unfinished tail, hasPendingBytes tells
 * whether there is one, and finish ends the stream.
 */
#include "utilities/utf8_stream_decoder.h"

#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// Text read in pieces split at every byte position decodes as a whole.
TEST(Utf8StreamDecoder, JoinsCharactersSplitAtAnyPoint)
{
    const QByteArray bytes = QStringLiteral("a中文é😀z").toUtf8();
    // The 14 bytes mix characters of one to four bytes. Both cuts run from 0 to 14, so pieces may
    // be empty, and equal cuts make the middle one empty.
    for (qsizetype cut = 0; cut <= bytes.size(); ++cut) {
        for (qsizetype cut2 = cut; cut2 <= bytes.size(); ++cut2) {
            Utf8StreamDecoder decoder;
            QString text = decoder.decode(bytes.left(cut));
            text += decoder.decode(bytes.mid(cut, cut2 - cut));
            text += decoder.decode(bytes.mid(cut2));
            text += decoder.finish();
            ASSERT_EQ(text, QStringLiteral("a中文é😀z")) << cut << " " << cut2;
        }
    }
}

TEST(Utf8StreamDecoder, ByteByByte)
{
    const QByteArray bytes = QStringLiteral("终端 ok").toUtf8();
    Utf8StreamDecoder decoder;
    QString text;
    for (char c : bytes)
        text += decoder.decode(QByteArrayView(&c, 1));
    EXPECT_EQ(text, QStringLiteral("终端 ok"));
    EXPECT_FALSE(decoder.hasPendingBytes());
}

TEST(Utf8StreamDecoder, MalformedBytesBecomeReplacementCharacters)
{
    // The first literal is split so that the "b" isn't read as part of the hex escape.
    const struct {
        QByteArray input;
        QString expected;
    } cases[] = {
        {QByteArray("a\xff" "b"), QStringLiteral("a\uFFFDb")},
        {QByteArray("\xc3(" "x"), QStringLiteral("\uFFFD(x")},       // a lead byte without its continuation
        {QByteArray("\x80" "ok"), QStringLiteral("\uFFFDok")},        // a lone continuation byte
        {QByteArray("\xed\xa0\x80!"), QStringLiteral("\uFFFD\uFFFD\uFFFD!")}, // an encoded surrogate
    };
    for (const auto &c : cases) {
        Utf8StreamDecoder decoder;
        const QString text = decoder.decode(c.input) + decoder.finish();
        // Checks for at least one replacement character and the right last character; how many
        // replacements a bad sequence gives is not compared.
        EXPECT_TRUE(text.contains(QChar::ReplacementCharacter)) << c.input.toHex().constData();
        EXPECT_EQ(text.right(1), c.expected.right(1)) << c.input.toHex().constData();
    }
}

TEST(Utf8StreamDecoder, AnUnfinishedCharacterAtTheEndIsReplacedOnFinish)
{
    Utf8StreamDecoder decoder;
    EXPECT_EQ(decoder.decode(QByteArray("ab\xe4\xb8")), QStringLiteral("ab"));
    EXPECT_TRUE(decoder.hasPendingBytes());
    // The two held bytes yield one replacement character, not two.
    EXPECT_EQ(decoder.finish(), QString(QChar::ReplacementCharacter));
    // And the decoder starts afresh.
    EXPECT_EQ(decoder.decode(QByteArray("\xe4\xb8\xad")), QStringLiteral("中"));
}

} // namespace
