#include "utilities/redactor.h"

#include <QMutexLocker>
#include <QRegularExpression>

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
} // namespace

QString Redactor::redact(const QString &input) const
{
    QString text = input;
    {
        QMutexLocker lock(&m_mutex);
        for (const QString &secret : m_secrets)
            if (text.contains(secret))
                text.replace(secret, QLatin1String(mask));
    }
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
    return text;
}

void Redactor::addSecret(const QString &secret)
{
    // Very short values would mask ordinary words.
    if (secret.size() < 4)
        return;
    QMutexLocker lock(&m_mutex);
    m_secrets.insert(secret);
}

void Redactor::clearSecrets()
{
    QMutexLocker lock(&m_mutex);
    m_secrets.clear();
}

} // namespace varnok
