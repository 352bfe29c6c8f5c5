#include "utilities/redactor.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QMutexLocker>
#include <QRegularExpression>

#include <algorithm>

namespace varnok {

namespace {
const QString keyNames = QStringLiteral(
    R"((?:password|passwd|pwd|secret|token|access_token|refresh_token|portalHttpToken|portalPwd|apikey|api_key|authkey|auth_key|authKey|tsAuthKey|preauth(?:_?key)?|provider_token|provider_refresh_token|login-pwd|ssh-auth))");

const QRegularExpression &jsonPairs()
{
    // "password": "value"  and  password=value / password: value
    static const QRegularExpression re(QStringLiteral(R"(("?)((?<![\w-])%1(?![\w-]))\1(\s*[:=]\s*)("(?:[^"\\]|\\.)*"|[^\s,&;}\]"]+))").arg(keyNames),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &credentials()
{
    static const QRegularExpression re(QStringLiteral(R"(\b(Bearer|Basic)\s+[A-Za-z0-9._~+/=-]+)"),
                                       QRegularExpression::CaseInsensitiveOption);
    return re;
}

const QRegularExpression &jwts()
{
    static const QRegularExpression re(QStringLiteral(R"(\beyJ[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]{5,}\.[A-Za-z0-9_-]*)"));
    return re;
}

const QRegularExpression &preauthKeys()
{
    static const QRegularExpression re(QStringLiteral(R"(\b(?:tskey|vnkey)-[A-Za-z0-9_-]+)"));
    return re;
}

// A text as Qt writes it inside a JSON string.
QString qtEscaped(const QString &text)
{
    const QString list = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    return list.mid(2, list.size() - 4);
}

// A text as writers that keep to ASCII put it inside a JSON string.
QString asciiEscaped(const QString &text, bool upperHex)
{
    QString out;
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\')
            out += QLatin1Char('\\') + c;
        else if (u == u'\n')
            out += QLatin1String("\\n");
        else if (u == u'\r')
            out += QLatin1String("\\r");
        else if (u == u'\t')
            out += QLatin1String("\\t");
        else if (u == u'\b')
            out += QLatin1String("\\b");
        else if (u == u'\f')
            out += QLatin1String("\\f");
        else if (u < 0x20 || u >= 0x7f) {
            QString hex = QString::number(u, 16).rightJustified(4, QLatin1Char('0'));
            out += QLatin1String("\\u") + (upperHex ? hex.toUpper() : hex);
        } else
            out += c;
    }
    return out;
}

// The forms in which a secret may reach a log line: as it is, and escaped
// inside JSON (as Qt writes it, ASCII-only, with an escaped solidus, and twice
// for JSON kept as a text inside JSON).
QSet<QString> secretForms(const QString &secret)
{
    QSet<QString> forms{secret, qtEscaped(secret), asciiEscaped(secret, false), asciiEscaped(secret, true),
                        qtEscaped(qtEscaped(secret))};
    for (const QString &form : QSet<QString>(forms)) {
        QString slashed = form;
        forms.insert(slashed.replace(QLatin1Char('/'), QLatin1String("\\/")));
    }
    return forms;
}

// Every occurrence is found in the text as it stands, overlaps included, and
// all are masked at once: masking one after another could join what is left
// into another secret. Repeated until none is left; each round shortens the
// text (a form is longer than the mask), so this ends.
QString maskSecrets(QString text, const QSet<QString> &forms)
{
    for (;;) {
        QList<std::pair<qsizetype, qsizetype>> spans;
        for (const QString &form : forms)
            for (qsizetype at = text.indexOf(form); at >= 0; at = text.indexOf(form, at + 1))
                spans.append({at, at + form.size()});
        if (spans.isEmpty())
            return text;
        std::sort(spans.begin(), spans.end());
        QString out;
        qsizetype last = 0;
        for (qsizetype i = 0; i < spans.size();) {
            const qsizetype start = spans[i].first;
            qsizetype end = spans[i].second;
            for (++i; i < spans.size() && spans[i].first < end; ++i)
                end = std::max(end, spans[i].second);
            out += QStringView(text).mid(last, start - last);
            out += QLatin1String(Redactor::mask);
            last = end;
        }
        out += QStringView(text).mid(last);
        text = out;
    }
}
} // namespace

QString Redactor::redact(const QString &input) const
{
    QSet<QString> secrets;
    {
        QMutexLocker lock(&m_mutex);
        secrets = m_secrets;
    }
    QString text = maskSecrets(input, secrets);
    // Cheap screens first: most lines hold none of these.
    if (text.contains(QLatin1String("ey")))
        text.replace(jwts(), QLatin1String(mask));
    if (text.contains(QLatin1String("key-")))
        text.replace(preauthKeys(), QLatin1String(mask));
    if (text.contains(QLatin1String("Bearer"), Qt::CaseInsensitive) || text.contains(QLatin1String("Basic"), Qt::CaseInsensitive))
        text.replace(credentials(), QStringLiteral("\\1 ***"));
    if (text.contains(QLatin1Char(':')) || text.contains(QLatin1Char('='))) {
        QString out;
        qsizetype last = 0;
        auto it = jsonPairs().globalMatch(text);
        bool any = false;
        while (it.hasNext()) {
            const auto m = it.next();
            any = true;
            out += QStringView(text).mid(last, m.capturedStart(4) - last);
            out += m.captured(4).startsWith(QLatin1Char('"')) ? QStringLiteral("\"***\"") : QStringLiteral("***");
            last = m.capturedEnd(4);
        }
        if (any) {
            out += QStringView(text).mid(last);
            text = out;
        }
    }
    // The masks above may have joined the text around them into a secret.
    return maskSecrets(text, secrets);
}

void Redactor::addSecret(const QString &secret)
{
    // Very short values would mask ordinary words.
    if (secret.size() < 4)
        return;
    const QSet<QString> forms = secretForms(secret);
    QMutexLocker lock(&m_mutex);
    m_secrets.unite(forms);
}

void Redactor::clearSecrets()
{
    QMutexLocker lock(&m_mutex);
    m_secrets.clear();
}

} // namespace varnok
