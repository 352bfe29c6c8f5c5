/*
 * Draws a round avatar with QPainter, hands it out as a PNG and as an icon, and fills a small HTML
 * page chosen by a request path. The pictures are drawn on the first call and kept in
 * function-local statics, so later calls return the same bytes.
 */
#include "assets/demo_images.h"

#include <QBuffer>
#include <QImage>
#include <QPainter>
#include <QPainterPath>
#include <QtEndian>

namespace devstack {

namespace {

QByteArray toPng(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

QImage avatar(int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0x0A, 0x84, 0xFF));
    p.drawEllipse(QRectF(0, 0, size, size));
    // Head and shoulders, clipped to the circle.
    QPainterPath circle;
    circle.addEllipse(QRectF(0, 0, size, size));
    p.setClipPath(circle);
    p.setBrush(QColor(0xE8, 0xF2, 0xFF));
    p.drawEllipse(QRectF(size * 0.33, size * 0.18, size * 0.34, size * 0.34));
    // The shoulders reach down to 0.58 + 0.6 = 1.18 of the size, below the image edge; the clip
    // path trims them to the circle.
    p.drawEllipse(QRectF(size * 0.16, size * 0.58, size * 0.68, size * 0.6));
    return image;
}

} // namespace

QByteArray DemoImages::defaultAvatarPng()
{
    static const QByteArray png = toPng(avatar(128));
    return png;
}

QByteArray DemoImages::faviconIco()
{
    static const QByteArray ico = [] {
        const QByteArray png = toPng(avatar(16));
        // ICONDIR (6 bytes) + one ICONDIRENTRY (16 bytes), then the PNG.
        QByteArray out(22, '\0');
        // Header bytes not written below stay zero from the fill, among them the reserved fields
        // and the palette colour count.
        uchar *d = reinterpret_cast<uchar *>(out.data());
        qToLittleEndian<quint16>(1, d + 2); // type: icon
        qToLittleEndian<quint16>(1, d + 4); // one image
        d[6] = 16;
        d[7] = 16;
        qToLittleEndian<quint16>(1, d + 10);  // planes
        qToLittleEndian<quint16>(32, d + 12); // bits per pixel
        qToLittleEndian<quint32>(quint32(png.size()), d + 14);
        // The image data starts right after the headers: 6 + 16 = 22.
        qToLittleEndian<quint32>(22, d + 18);
        return out + png;
    }();
    return ico;
}

QByteArray DemoImages::placeholderPage(const QString &path)
{
    // Only the prefix counts, so /forum/x also gets the forum title. The path itself is never put
    // into the HTML.
    const QString title = path.startsWith(QLatin1String("/forum")) ? QStringLiteral("Feedback forum")
                          : path.startsWith(QLatin1String("/download")) ? QStringLiteral("Client downloads")
                                                                         : QStringLiteral("varnok");
    return QStringLiteral("<!doctype html><html><head><meta charset=\"utf-8\"><title>%1</title></head>"
                          "<body><h1>%1</h1><p>Served by the local devstack.</p></body></html>\n")
        .arg(title)
        .toUtf8();
}

} // namespace devstack
