/*
 * Keeps the locale files, the keys in the screens' source text and the bundled font in step with
 * each other. The key tests read zh.json and en.json from the source tree and compare them with
 * each other and with the keys found by scanning src/ui; the font test lays out each text and
 * looks at the glyphs that come out. Sources and locales are read while the test runs, so the
 * source tree must be present then.
 */
#include "app/as_theme.h"
#include "app/assets.h"
#include "fixtures/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QFontInfo>
#include <QJsonObject>
#include <QGlyphRun>
#include <QRawFont>
#include <QTextLayout>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

// A function that returns a value cannot use ASSERT, so a file that fails to open or parse marks
// the test as failed and gives an empty object, on which the key checks of the callers then work.
QJsonObject readLocale(const QString &code)
{
    QFile file(QDir(sourceDir()).filePath(QStringLiteral("assets/locales/") + code + QStringLiteral(".json")));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << file.fileName().toStdString();
    QJsonParseError error;
    const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &error);
    EXPECT_EQ(error.error, QJsonParseError::NoError) << code.toStdString();
    return doc.object();
}

// Keys the screens look up: localized("key") and LOCALE_KEY("key").
QMap<QString, QString> keysUsedInUi()
{
    // Only keys written as literals are found: localized("ok") yields ok, while a key passed in a
    // variable goes unseen. Blanks and line breaks around the quotes are allowed.
    static const QRegularExpression pattern(QStringLiteral(R"re((?:localized|LOCALE_KEY)\(\s*"([^"]+)"\s*\))re"));
    QMap<QString, QString> keys; // key → a file using it
    QDirIterator it(QDir(sourceDir()).filePath(QStringLiteral("src/ui")), {QStringLiteral("*.cpp"), QStringLiteral("*.h")},
                    QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        QFile file(path);
        file.open(QIODevice::ReadOnly);
        const QString text = QString::fromUtf8(file.readAll());
        for (auto match = pattern.globalMatch(text); match.hasNext();)
            keys.insert(match.next().captured(1), QFileInfo(path).fileName());
    }
    return keys;
}

TEST(LocaleKeys, EveryKeyUsedByTheScreensExistsInBothLocales)
{
    const QJsonObject zh = readLocale(QStringLiteral("zh"));
    const QJsonObject en = readLocale(QStringLiteral("en"));
    const auto used = keysUsedInUi();
    // An empty scan would let the loop below pass without checking anything.
    ASSERT_GT(used.size(), 20) << "the scan found too few keys; has the lookup changed its name?";
    for (auto it = used.begin(); it != used.end(); ++it) {
        EXPECT_TRUE(zh.contains(it.key())) << "zh lacks \"" << it.key().toStdString() << "\" used in " << it.value().toStdString();
        EXPECT_TRUE(en.contains(it.key())) << "en lacks \"" << it.key().toStdString() << "\" used in " << it.value().toStdString();
    }
}

TEST(LocaleKeys, BothLocalesHoldTheSameKeysWithTexts)
{
    const QJsonObject zh = readLocale(QStringLiteral("zh"));
    const QJsonObject en = readLocale(QStringLiteral("en"));
    const QStringList zhKeys = zh.keys();
    // QJsonObject returns its keys sorted, so the order of the entries in the two files makes no
    // difference.
    EXPECT_EQ(zhKeys, en.keys());
    for (const QString &key : zhKeys) {
        EXPECT_TRUE(zh.value(key).isString() && !zh.value(key).toString().trimmed().isEmpty()) << key.toStdString();
        EXPECT_TRUE(en.value(key).isString() && !en.value(key).toString().trimmed().isEmpty()) << key.toStdString();
    }
    // The Chinese file is Chinese: most texts hold a CJK character.
    int chinese = 0;
    static const QRegularExpression cjk(QStringLiteral("[\\x{4e00}-\\x{9fff}]"));
    for (const QString &key : zhKeys)
        chinese += zh.value(key).toString().contains(cjk);
    // Each text adds 0 or 1, and the limit is rounded down: with 205 keys it is 1845 / 10 = 184,
    // so at least 185 texts must hold such a character.
    EXPECT_GT(chinese, zhKeys.size() * 9 / 10);
}

// The families that draw `text` as the interface lays it out, and whether any glyph is missing (index 0).
std::pair<QSet<QString>, bool> drawnWith(const QString &text, const QFont &font)
{
    // The layout yields glyph runs only after a line has been created. No width is set, as only
    // the choice of fonts matters. Where one font lacks a character, Qt takes another and starts a
    // new run, so the runs name each font really used.
    QTextLayout layout(text, font);
    layout.beginLayout();
    layout.createLine();
    layout.endLayout();
    QSet<QString> families;
    bool missing = false;
    for (const QGlyphRun &run : layout.glyphRuns()) {
        families.insert(run.rawFont().familyName());
        // Index 0 is the glyph a font draws for a character it does not have.
        missing = missing || run.glyphIndexes().contains(0);
    }
    return {families, missing};
}

// The interface font is cut to the program's own characters at build time.
TEST(LocaleKeys, EveryTextDrawsFromTheBundledFontAndOtherTextFallsBack)
{
    // Without exactly two font files the test is skipped, not failed, as the checks below would
    // then say nothing about the bundled font.
    if (QDir(Assets::path(QStringLiteral("fonts"))).entryList({QStringLiteral("*.otf")}).size() != 2)
        GTEST_SKIP() << "no interface font was cut on this machine (fonts-noto-cjk missing at build time)";
    // As the client does: begun on a thread, then waited for.
    AsTheme::startRegisteringFonts();
    AsTheme::registerFonts();
    // The whole set is compared, so a text drawn only partly by another font gives two families
    // and fails.
    const QSet<QString> bundled{QStringLiteral("sarasa")};
    for (const int weight : {400, 700}) {
        const QFont font = AsTheme::light().font(14, weight);
        // QFont holds just the request, while QFontInfo tells what was matched. Stopping here
        // avoids one failure for each text when the font was not registered.
        ASSERT_EQ(QFontInfo(font).family(), QStringLiteral("sarasa")) << weight;
        for (const QString &code : {QStringLiteral("zh"), QStringLiteral("en")}) {
            const QJsonObject locale = readLocale(code);
            for (auto it = locale.begin(); it != locale.end(); ++it) {
                const auto [families, missing] = drawnWith(it.value().toString(), font);
                EXPECT_EQ(families, bundled) << code.toStdString() << " \"" << it.key().toStdString() << "\" at weight " << weight;
                EXPECT_FALSE(missing) << code.toStdString() << " \"" << it.key().toStdString() << "\"";
            }
        }
        // A rare character (in a user's file name, say) is drawn by a system font, not as a box.
        const auto [families, missing] = drawnWith(QStringLiteral("龘 Ω"), font);
        EXPECT_FALSE(missing);
        // One character taken from another font is enough to make the sets differ.
        EXPECT_NE(families, bundled);
    }
}

} // namespace
