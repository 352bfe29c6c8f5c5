/*
 * Builds a PDF in memory as five fixed objects, noting the byte offset at which each begins, then
 * writes the cross-reference table from those offsets. Text becomes Latin-1 and is escaped before
 * it enters the page's content stream.
 */
#include "simple_pdf.h"

#include <QList>

namespace devstack {

namespace {
// Text inside a PDF string: Latin-1, with (, ) and \ escaped.
QByteArray pdfText(const QString &text)
{
    QByteArray out;
    for (const char c : text.toLatin1()) {
        if (c == '(' || c == ')' || c == '\\')
            out += '\\';
        out += c;
    }
    return out;
}
} // namespace

QByteArray SimplePdf::make(const QString &title, const QStringList &lines)
{
    QByteArray content = "BT /F1 20 Tf 72 770 Td (" + pdfText(title) + ") Tj ET\n";
    // Baselines step down 18 units from 735 with no wrapping or second page, so 41 lines fit: the
    // last sits at 735 - 40 × 18 = 15.
    int y = 735;
    for (const QString &line : lines) {
        content += "BT /F1 12 Tf 72 " + QByteArray::number(y) + " Td (" + pdfText(line) + ") Tj ET\n";
        y -= 18;
    }
    // An object's number is its index plus one, so references such as 4 0 R depend on this order.
    const QList<QByteArray> objects{
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        "<< /Length " + QByteArray::number(content.size()) + " >>\nstream\n" + content + "endstream",
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
    };
    QByteArray out = "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
    QList<int> offsets;
    for (int i = 0; i < objects.size(); ++i) {
        offsets.append(out.size());
        out += QByteArray::number(i + 1) + " 0 obj\n" + objects[i] + "\nendobj\n";
    }
    const int xref = out.size();
    out += "xref\n0 " + QByteArray::number(objects.size() + 1) + "\n0000000000 65535 f \n";
    // Entries must be exactly 20 bytes. The header takes 15, so the first reads 0000000015 00000
    // n, then a space and a newline.
    for (int offset : offsets)
        out += QByteArray::number(offset).rightJustified(10, '0') + " 00000 n \n";
    out += "trailer\n<< /Size " + QByteArray::number(objects.size() + 1) + " /Root 1 0 R >>\nstartxref\n"
        + QByteArray::number(xref) + "\n%%EOF\n";
    return out;
}

} // namespace devstack
