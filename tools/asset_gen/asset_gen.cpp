// varnok-asset-gen <image.svg> <output folder>
// Writes <name>.png at the drawing's own size and <name>@2x.png at twice it,
// so that the pictures stay sharp on HiDPI screens, and <name>@tiny.png, one
// pixel of its average colour.
// varnok-asset-gen --ico <image.svg> <file.ico>
// Writes a Windows icon: the drawing at 16 to 256 pixels, each stored as PNG.
// varnok-asset-gen --hicolor <image.svg> <theme folder> <icon name>
// Writes <theme folder>/<N>x<N>/apps/<icon name>.png at the sizes a Linux
// desktop's icon theme looks for.
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

namespace {

QImage render(QSvgRenderer &renderer, QSize size)
{
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    renderer.render(&painter);
    return image;
}

// ICONDIR, one ICONDIRENTRY per size, then the PNG images (Vista and later read PNG entries).
int writeIco(QSvgRenderer &renderer, const QString &target)
{
    const int sizes[] = {16, 20, 24, 32, 40, 48, 64, 128, 256};
    QList<QByteArray> images;
    for (const int size : sizes) {
        QByteArray png;
        QBuffer buffer(&png);
        buffer.open(QIODevice::WriteOnly);
        render(renderer, QSize(size, size)).save(&buffer, "PNG");
        images << png;
    }
    QByteArray ico;
    auto put16 = [&ico](quint16 v) { ico.append(char(v & 0xff)).append(char(v >> 8)); };
    auto put32 = [&](quint32 v) { put16(quint16(v & 0xffff)); put16(quint16(v >> 16)); };
    put16(0);
    put16(1);
    put16(quint16(images.size()));
    quint32 offset = 6 + 16 * quint32(images.size());
    for (int i = 0; i < images.size(); ++i) {
        const int size = sizes[i];
        ico.append(char(size == 256 ? 0 : size)).append(char(size == 256 ? 0 : size)).append('\0').append('\0');
        put16(1);
        put16(32);
        put32(quint32(images[i].size()));
        put32(offset);
        offset += quint32(images[i].size());
    }
    for (const QByteArray &png : images)
        ico += png;
    QFile out(target);
    if (!out.open(QIODevice::WriteOnly) || out.write(ico) != ico.size()) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(target));
        return 1;
    }
    return 0;
}

int writeHicolor(QSvgRenderer &renderer, const QDir &theme, const QString &iconName)
{
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        const QString folder = theme.filePath(QStringLiteral("%1x%1/apps").arg(size));
        const QString target = folder + QLatin1Char('/') + iconName + QStringLiteral(".png");
        if (!QDir().mkpath(folder) || !render(renderer, QSize(size, size)).save(target, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(target));
            return 1;
        }
    }
    return 0;
}

} // namespace

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc == 4 && QByteArray(argv[1]) == "--ico") {
        QSvgRenderer renderer(QString::fromLocal8Bit(argv[2]));
        if (!renderer.isValid()) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        return writeIco(renderer, QString::fromLocal8Bit(argv[3]));
    }
    if (argc == 5 && QByteArray(argv[1]) == "--hicolor") {
        QSvgRenderer renderer(QString::fromLocal8Bit(argv[2]));
        if (!renderer.isValid()) {
            std::fprintf(stderr, "cannot read %s\n", argv[2]);
            return 1;
        }
        return writeHicolor(renderer, QDir(QString::fromLocal8Bit(argv[3])), QString::fromLocal8Bit(argv[4]));
    }
    if (argc != 3) {
        std::fprintf(stderr, "usage: varnok-asset-gen <image.svg> <output folder>\n"
                             "       varnok-asset-gen --ico <image.svg> <file.ico>\n"
                             "       varnok-asset-gen --hicolor <image.svg> <theme folder> <icon name>\n");
        return 2;
    }
    const QString source = QString::fromLocal8Bit(argv[1]);
    const QDir outDir(QString::fromLocal8Bit(argv[2]));
    QSvgRenderer renderer(source);
    if (!renderer.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    if (!outDir.exists() && !QDir().mkpath(outDir.path())) {
        std::fprintf(stderr, "cannot create %s\n", argv[2]);
        return 1;
    }
    const QString name = QFileInfo(source).completeBaseName();
    for (const int scale : {1, 2}) {
        const QImage image = render(renderer, renderer.defaultSize() * scale);
        const QString target = outDir.filePath(name + (scale == 1 ? QString() : QStringLiteral("@2x")) + QStringLiteral(".png"));
        if (!image.save(target, "PNG")) {
            std::fprintf(stderr, "cannot write %s\n", qPrintable(target));
            return 1;
        }
        if (scale == 1) {
            // Its average colour, one pixel: what a page shows until the picture is read.
            const QString tiny = outDir.filePath(name + QStringLiteral("@tiny.png"));
            if (!image.scaled(1, 1, Qt::IgnoreAspectRatio, Qt::SmoothTransformation).save(tiny, "PNG")) {
                std::fprintf(stderr, "cannot write %s\n", qPrintable(tiny));
                return 1;
            }
        }
    }
    return 0;
}
