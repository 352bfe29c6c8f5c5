/*
 * Loads the texts of all supported locales at construction and answers lookups from memory, so a
 * switch of language reads no locale file again. The current code selects the table, and
 * applyToToolkit() brings Qt's default locale and its own translations in line with it. Bound
 * texts are refreshed through localeChanged, which onLocaleChange() connects to.
 */
#include "app/localizations.h"

#include "app/ui_globals.h"
#include "globals.h"
#include "services/boxes/preferences.h"
#include "utilities/logger.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

namespace varnok::ui {

Localizations::Localizations(const QString &localesDir, QObject *parent) : QObject(parent)
{
    for (const QString &code : supportedLocales()) {
        QFile file(QDir(localesDir).filePath(code + QStringLiteral(".json")));
        QHash<QString, QString> texts;
        if (file.open(QIODevice::ReadOnly)) {
            const QJsonObject object = QJsonDocument::fromJson(file.readAll()).object();
            for (auto it = object.begin(); it != object.end(); ++it)
                texts.insert(it.key(), it.value().toString());
        } else if (logger.isSet()) {
            logger->e(QStringLiteral("locale file missing: ") + file.fileName());
        }
        // A table is stored even when the file is missing or is not valid JSON. It is empty then,
        // and text() answers with the keys.
        m_texts.insert(code, texts);
    }
    m_locale = supportedLocales().first();
    if (preferences.isSet()) {
        const auto kept = preferences->language();
        // A kept code that is not supported is ignored, and the first locale stays.
        if (kept && supportedLocales().contains(*kept))
            m_locale = *kept;
    }
    applyToToolkit();
}

Localizations::~Localizations()
{
    if (m_toolkitTexts && QCoreApplication::instance())
        QCoreApplication::removeTranslator(m_toolkitTexts.get());
}

void Localizations::applyToToolkit()
{
    const QLocale locale = m_locale == QLatin1String("zh") ? QLocale(QLocale::Chinese, QLocale::China)
                                                             : QLocale(QLocale::English, QLocale::UnitedStates);
    QLocale::setDefault(locale);
    if (!QCoreApplication::instance())
        return;
    // The old translator is removed before the new one is loaded, so a failed load leaves Qt's
    // built-in English texts and not those of the previous language.
    if (m_toolkitTexts) {
        QCoreApplication::removeTranslator(m_toolkitTexts.get());
        m_toolkitTexts.reset();
    }
    auto translator = std::make_unique<QTranslator>();
    if (translator->load(locale, QStringLiteral("qtbase"), QStringLiteral("_"),
                         QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
        QCoreApplication::installTranslator(translator.get());
        // installTranslator() does not take ownership; this member keeps the translator alive
        // while it is installed.
        m_toolkitTexts = std::move(translator);
    }
}

void Localizations::setLocale(const QString &code)
{
    if (!supportedLocales().contains(code))
        return;
    // Stored before the comparison below, so choosing the locale already in use still turns a
    // default into a kept choice.
    if (preferences.isSet())
        preferences->setLanguage(code);
    if (code == m_locale)
        return;
    // The code and the toolkit change before the signal, because listeners call text() from it and
    // must get the new language.
    m_locale = code;
    applyToToolkit();
    emit localeChanged(code);
}

QString Localizations::text(const QString &key) const
{
    const auto &texts = m_texts.value(m_locale);
    const auto it = texts.find(key);
    return it == texts.end() ? key : it.value();
}

bool Localizations::contains(const QString &locale, const QString &key) const
{
    return m_texts.value(locale).contains(key);
}

QString localized(const QString &key)
{
    return localizations.isSet() ? localizations->text(key) : key;
}

void onLocaleChange(QObject *owner, std::function<void()> apply)
{
    // The first call happens even without a loader. With one, `owner` is the connection's context,
    // so Qt drops the callback when it is destroyed.
    apply();
    if (localizations.isSet())
        QObject::connect(&*localizations, &Localizations::localeChanged, owner, [apply = std::move(apply)] { apply(); });
}

} // namespace varnok::ui
