#include "app/localizations.h"

#include "app/ui_globals.h"
#include "globals.h"
#include "services/boxes/preferences.h"
#include "utilities/logger.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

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
        m_texts.insert(code, texts);
    }
    m_locale = supportedLocales().first();
    if (preferences.isSet()) {
        const auto kept = preferences->language();
        if (kept && supportedLocales().contains(*kept))
            m_locale = *kept;
    }
}

void Localizations::setLocale(const QString &code)
{
    if (!supportedLocales().contains(code))
        return;
    if (preferences.isSet())
        preferences->setLanguage(code);
    if (code == m_locale)
        return;
    m_locale = code;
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
    apply();
    if (localizations.isSet())
        QObject::connect(&*localizations, &Localizations::localeChanged, owner, [apply = std::move(apply)] { apply(); });
}
