/*
 * Splits a multipart/form-data body held in memory into named parts. parse() takes the boundary
 * from the content type, walks from delimiter to delimiter and passes each header block to
 * readPartHeaders(), which uses parameter() to pick out names and file names. boundaryOf() and
 * readPartHeaders() also serve the streaming upload sink, so a change to them affects both ways of
 * reading a form.
 */
#include "multipart_form.h"

#include <QUrl>

namespace devstack {

namespace {
// The value of `key` in a header such as: form-data; name="files"; filename="a.txt"
QByteArray parameter(const QByteArray &header, const QByteArray &key, bool *found)
{
    *found = false;
    // `key` must be given in lower case, as only the header's side is lowered. `found` tells an
    // empty value from a missing one.
    int pos = 0;
    while (pos < header.size()) {
        int semi = header.indexOf(';', pos);
        // Quoted values may hold ';'.
        int quote = header.indexOf('"', pos);
        // A quote before the next semicolon means that semicolon may belong to the value, so the
        // search restarts after the closing quote. In name="a;b"; x=1 the item ends after b", not
        // after a. A backslash skips two characters, so an escaped quote does not close the value.
        if (quote >= 0 && (semi < 0 || quote < semi)) {
            int close = quote + 1;
            while (close < header.size() && header[close] != '"')
                close += header[close] == '\\' ? 2 : 1;
            semi = header.indexOf(';', close);
        }
        const QByteArray item = header.mid(pos, semi < 0 ? -1 : semi - pos).trimmed();
        pos = semi < 0 ? header.size() : semi + 1;
        const int eq = item.indexOf('=');
        if (eq < 0 || item.left(eq).trimmed().toLower() != key)
            continue;
        QByteArray value = item.mid(eq + 1).trimmed();
        if (value.size() >= 2 && value.startsWith('"') && value.endsWith('"')) {
            value = value.mid(1, value.size() - 2);
            value.replace("\\\"", "\"").replace("\\\\", "\\");
        }
        *found = true;
        return value;
    }
    return {};
}
} // namespace

QByteArray MultipartForm::boundaryOf(const QByteArray &contentType)
{
    // Lowering is for this test only; the boundary is read from the original text because its case
    // matters.
    if (!contentType.toLower().startsWith("multipart/form-data"))
        return {};
    bool found = false;
    return parameter(contentType, "boundary", &found);
}

void MultipartForm::readPartHeaders(const QByteArray &block, MultipartPart *part)
{
    // Splitting at the line feed leaves a carriage return on each line, which trimmed() removes
    // from the value.
    for (const QByteArray &line : block.split('\n')) {
        const int colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArray name = line.left(colon).trimmed().toLower();
        const QByteArray value = line.mid(colon + 1).trimmed();
        if (name == "content-disposition") {
            bool has = false;
            part->name = QString::fromUtf8(parameter(value, "name", &has));
            const QByteArray extended = parameter(value, "filename*", &has);
            // The encoded form wins over a plain filename: utf-8''a%20b.txt loses its 7-character
            // prefix and becomes "a b.txt". Any other charset falls back to the plain one. A
            // filename that is present but empty still marks the part as a file.
            if (has && extended.toLower().startsWith("utf-8''")) {
                part->fileName = QUrl::fromPercentEncoding(extended.mid(7));
                part->isFile = true;
            } else {
                const QByteArray plain = parameter(value, "filename", &has);
                if (has) {
                    part->fileName = QString::fromUtf8(plain);
                    part->isFile = true;
                }
            }
        } else if (name == "content-type") {
            part->contentType = value;
        }
    }
}

bool MultipartForm::parse(const QByteArray &contentType, const QByteArray &body, MultipartForm *out)
{
    const QByteArray boundary = boundaryOf(contentType);
    if (boundary.isEmpty())
        return false;
    const QByteArray delimiter = "--" + boundary;
    int pos = body.indexOf(delimiter);
    if (pos < 0)
        return false;
    // Cleared only once a delimiter is found. A later failure returns false but leaves the parts
    // read so far in `out`.
    out->parts.clear();
    while (true) {
        // Each round starts with `pos` on the two dashes of a delimiter. With boundary X and the
        // body --X, CRLF, A: b, two CRLFs, hi, CRLF, --X--, the header starts at 5, the data at 13
        // and the next break at 15; `pos` becomes 17 and the dashes at 20 end the parse.
        pos += delimiter.size();
        if (body.mid(pos, 2) == "--")
            return true; // the closing delimiter
        if (body.mid(pos, 2) != "\r\n")
            return false;
        pos += 2;
        const int headEnd = body.indexOf("\r\n\r\n", pos);
        if (headEnd < 0)
            return false;
        MultipartPart part;
        readPartHeaders(body.mid(pos, headEnd - pos), &part);
        const int dataStart = headEnd + 4;
        // The line break before a delimiter belongs to the delimiter, so it is searched for too
        // and kept out of the data.
        const int next = body.indexOf("\r\n" + delimiter, dataStart);
        if (next < 0)
            return false;
        part.data = body.mid(dataStart, next - dataStart);
        out->parts.append(part);
        pos = next + 2;
    }
}

QString MultipartForm::field(const QString &name) const
{
    for (const auto &part : parts)
        if (!part.isFile && part.name == name)
            return QString::fromUtf8(part.data);
    return {};
}

} // namespace devstack
