// The log redactor: a registered secret never comes out, in any of its JSON
// forms, whatever text surrounds it and whatever else is registered.
#include "fuzz_support.h"

#include "utilities/redactor.h"

#include <QJsonArray>
#include <QJsonDocument>

using namespace varnok;

namespace {
// Qt's own escaping of a JSON string, without the quotes. The text is written as a one-element
// array and two characters are cut from each end: ab gives ["ab"], 6 characters, of which the
// middle 2 stay.
QString qtJson(const QString &text)
{
    const QString list = QString::fromUtf8(QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact));
    return list.mid(2, list.size() - 4);
}

QString asciiJson(const QString &text)
{
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('"') || c == QLatin1Char('\\'))
            out += QLatin1Char('\\') + c;
        else if (c.unicode() < 0x20 || c.unicode() >= 0x7f)
            out += QStringLiteral("\\u%1").arg(int(c.unicode()), 4, 16, QLatin1Char('0'));
        else
            out += c;
    }
    // Short forms where JSON has them.
    out.replace(QLatin1String("\\u000a"), QLatin1String("\\n"));
    out.replace(QLatin1String("\\u000d"), QLatin1String("\\r"));
    out.replace(QLatin1String("\\u0009"), QLatin1String("\\t"));
    out.replace(QLatin1String("\\u0008"), QLatin1String("\\b"));
    out.replace(QLatin1String("\\u000c"), QLatin1String("\\f"));
    return out;
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzzSetUp();
    if (size < 1)
        return 0;
    const int form = data[0] % 5;
    // In order: the secret, another registered value, the text before and the text after.
    const QList<QByteArray> fields = fuzzFields(data + 1, size - 1, 4);
    const QString secret = QString::fromUtf8(fields[0]);
    const QString other = QString::fromUtf8(fields[1]);
    Redactor redactor;
    redactor.addSecret(secret);
    redactor.addSecret(other);

    QString shown;
    switch (form) {
    case 0: shown = secret; break;
    case 1: shown = qtJson(secret); break;
    case 2: shown = asciiJson(secret); break;
    case 3: shown = qtJson(secret).replace(QLatin1Char('/'), QLatin1String("\\/")); break;
    // JSON text carried as a string inside other JSON: a quote becomes \" and then \\\".
    case 4: shown = qtJson(qtJson(secret)); break;
    }
    const QString line = QString::fromUtf8(fields[2]) + shown + QString::fromUtf8(fields[3]);
    const QString out = redactor.redact(line);
    // Shorter values are not taken: they would mask ordinary words.
    for (const QString &s : {secret, other}) {
        if (s.size() < 4)
            continue;
        // Both values are sought in each of these forms, whichever one was shown, since the
        // surrounding fields can hold them too.
        for (const QString &f : {s, qtJson(s), asciiJson(s), qtJson(qtJson(s))})
            FUZZ_CHECK(!out.contains(f), QStringLiteral("a secret came out: [%1] in [%2]").arg(f, out));
    }
    return 0;
}
