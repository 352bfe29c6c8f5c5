#include "fixtures/test_support.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSet>
#include <gtest/gtest.h>
#include "fixtures/test_namespaces.h"

namespace {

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
    EXPECT_GT(chinese, zhKeys.size() * 9 / 10);
}

} // namespace
