#pragma once

#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

class QTranslator;

namespace varnok::ui {

// The localisation loader: one JSON object per locale (key → text) in
// "assets/locales/<code>.json". The chosen code is kept in the preferences
// under "language"; without a kept choice the first locale, "zh", is used.
class Localizations : public QObject {
    Q_OBJECT
public:
    static QStringList supportedLocales() { return {QStringLiteral("zh"), QStringLiteral("en")}; }

    // Reads the locale files of `localesDir` and takes the kept choice.
    explicit Localizations(const QString &localesDir, QObject *parent = nullptr);
    ~Localizations() override;

    QString locale() const { return m_locale; }
    // Switches at once, keeps the choice and tells every bound text.
    void setLocale(const QString &code);
    // The text of the key in the current locale; the key itself when missing.
    QString text(const QString &key) const;
    bool contains(const QString &locale, const QString &key) const;
    QStringList keys(const QString &locale) const { return m_texts.value(locale).keys(); }

signals:
    void localeChanged(const QString &locale);

private:
    // The toolkit's own texts (context menus, standard buttons) and the
    // default locale follow the chosen language.
    void applyToToolkit();

    QHash<QString, QHash<QString, QString>> m_texts;
    QString m_locale;
    std::unique_ptr<QTranslator> m_toolkitTexts;
};

// The localised text of a key (the key itself before the loader exists).
QString localized(const QString &key);
inline QString localized(const char *key) { return localized(QString::fromLatin1(key)); }
// Marks a key kept in a table for later lookup, so that the key check finds it.
#define LOCALE_KEY(key) QStringLiteral(key)

// Runs `apply` now and again after every change of locale, while `owner` lives.
void onLocaleChange(QObject *owner, std::function<void()> apply);

} // namespace varnok::ui
