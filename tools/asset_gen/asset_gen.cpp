// varnok-asset-gen <image.svg> <output folder>
// Writes <name>.png at the drawing's own size and <name>@2x.png at twice it,
// so that the pictures stay sharp on HiDPI screens, and <name>@tiny.png, one
// pixel of its average colour.
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>

#include <cstdio>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: varnok-asset-gen <image.svg> <output folder>\n");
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
        QImage image(renderer.defaultSize() * scale, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        {
            QPainter painter(&image);
            painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
            renderer.render(&painter);
        }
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
