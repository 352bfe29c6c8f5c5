/*
 * Resolves asset names to files of one bundle folder and turns those files into images, pixmaps
 * and icons. Relative names pass through path() and so through dir(), where a folder given to
 * setDir() wins over the environment variable, and that over a search around the executable. The
 * last two are settled once per process, while the override can change at any time. Finished
 * pixmaps are shared through QPixmapCache, with the pixel ratio as part of each key; the functions
 * that return a QImage do not touch that cache.
 */
#include "app/assets.h"

#include "startup/startup_failure.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHash>
#include <QImageReader>
#include <QPainter>
#include <QPixmapCache>
#include <QSvgRenderer>

namespace varnok::ui {

namespace {

// An empty string means that no override is set. As a function-local static it is built on first
// use, so it does not depend on the initialisation order of other globals.
QString &overrideDir()
{
    static QString dir;
    return dir;
}

// One locale file stands for the whole bundle here, so locate() passes over an empty or unrelated
// "assets" folder. requireBundle() does the wider check.
bool looksLikeAssets(const QString &dir)
{
    return QFileInfo(QDir(dir).filePath(QStringLiteral("locales/zh.json"))).isFile();
}

// Zero or less asks for the application's own ratio, or 1.0 while there is no application object.
qreal effectiveRatio(qreal requested)
{
    if (requested > 0)
        return requested;
    return qApp ? qGuiApp->devicePixelRatio() : 1.0;
}

} // namespace

void Assets::setDir(const QString &dir)
{
    overrideDir() = dir;
}

QStringList Assets::searchOrder(const QString &appDir)
{
    const QDir beside(appDir);
    QStringList order{beside.filePath(QStringLiteral("assets")),
                      QDir::cleanPath(beside.filePath(QStringLiteral(VARNOK_ASSETS_INSTALLED_FROM_BIN))),
                      QDir::cleanPath(beside.filePath(QStringLiteral("../bin/assets")))};
    // The build folder is a fallback for the programs built in it (benchmarks in
    // their own folders). An installed copy never reads it: it may be gone, or
    // hold another version's bundle.
    const QString buildTree = QDir(QStringLiteral(VARNOK_BUILD_TREE_DIR)).canonicalPath();
    // Both sides are canonical, so a symbolic link does not hide that the program lies in the
    // build folder. canonicalPath() is empty for a folder that does not exist; without the
    // isEmpty() test, the prefix would shrink to "/" and match any Unix path. The added slash
    // keeps "/src/build2" from counting as inside "/src/build".
    const QString program = QDir(appDir).canonicalPath();
    if (!buildTree.isEmpty() && (program == buildTree || program.startsWith(buildTree + QLatin1Char('/'))))
        order << QStringLiteral(VARNOK_ASSETS_BUILD_DIR);
    return order;
}

QString Assets::locate(const QString &appDir)
{
    for (const QString &c : searchOrder(appDir))
        if (looksLikeAssets(c))
            return QDir(c).canonicalPath();
    // This folder may not exist. It is returned so that requireBundle() has a place to name in its
    // failure.
    return QDir(appDir).filePath(QStringLiteral("assets"));
}

QString Assets::dir()
{
    if (!overrideDir().isEmpty())
        return overrideDir();
    // Settled on the first call made without an override; later changes of the environment have no
    // effect. The search needs the application object, because applicationDirPath() depends on it.
    static const QString found = [] {
        // A folder named explicitly is taken as it is (a broken one is reported, not skipped).
        const QString fromEnv = qEnvironmentVariable("VARNOK_ASSETS_DIR");
        if (!fromEnv.isEmpty())
            return QDir(fromEnv).absolutePath();
        return locate(QCoreApplication::applicationDirPath());
    }();
    return found;
}

void Assets::requireBundle()
{
    const QStringList needed{QStringLiteral("locales/zh.json"), QStringLiteral("locales/en.json"), QStringLiteral("images/bg.png"),
                             QStringLiteral("icons/home.svg")};
    for (const QString &file : needed)
        if (!QFileInfo::exists(path(file)))
            throw StartupFailure(QStringLiteral("the asset bundle"), dir(), file + QStringLiteral(" is missing"));
}

QString Assets::path(const QString &relative)
{
    QString r = relative;
    // Seven is the length of "assets/", so "assets/images/bg.png" and "images/bg.png" give the
    // same file. QDir::filePath() returns an absolute path unchanged.
    if (r.startsWith(QLatin1String("assets/")))
        r.remove(0, 7);
    return QDir(dir()).filePath(r);
}

QPixmap Assets::pixmap(const QString &relative, qreal devicePixelRatio)
{
    // Resolved before the key is built, so a request with 0 on a screen of ratio 2 shares its
    // entry with an explicit 2.
    const qreal ratio = effectiveRatio(devicePixelRatio);
    const QString file = path(relative);
    const QString cacheKey = QStringLiteral("asset:%1@%2").arg(file).arg(ratio);
    QPixmap pm;
    if (QPixmapCache::find(cacheKey, &pm))
        return pm;
    pm = QPixmap::fromImage(readImage(file, ratio));
    QPixmapCache::insert(cacheKey, pm);
    return pm;
}

QString Assets::variant(const QString &file, const QString &suffix)
{
    QString named = file;
    const int dot = named.lastIndexOf(QLatin1Char('.'));
    named.insert(dot < 0 ? named.size() : dot, suffix);
    return named;
}

namespace {
// Our pictures are PNG. Named so, the reader takes Qt's own decoder; left to
// guess, it first loads every image plugin to ask it (a dozen libraries at start-up).
void readAsNamed(QImageReader &reader, const QString &file)
{
    reader.setFileName(file);
    reader.setFormat(QFileInfo(file).suffix().toLatin1());
    reader.setAutoDetectImageFormat(false);
}
} // namespace

// A missing or undecodable file gives a null image, which readImage() uses as its sign to try the
// plain file.
QImage Assets::readFile(const QString &file)
{
    QImageReader reader;
    readAsNamed(reader, file);
    return reader.read();
}

QSize Assets::imageSize(const QString &file)
{
    QImageReader reader;
    readAsNamed(reader, file);
    return reader.size();
}

QImage Assets::readImage(const QString &file, qreal devicePixelRatio)
{
    QImage image;
    // Any ratio above 1 takes the double-size file, 1.25 included. The image is marked 2.0
    // whatever the screen's ratio, because that describes the file: 200 pixels are laid out as
    // 100. The plain file keeps ratio 1.
    if (devicePixelRatio > 1.0) {
        image = readFile(variant(file, QStringLiteral("@2x")));
        if (!image.isNull())
            image.setDevicePixelRatio(2.0);
    }
    if (image.isNull())
        image = readFile(file);
    return image;
}

QPixmap Assets::tinted(const QPixmap &source, const QColor &color)
{
    QPixmap out(source.size());
    // Set before painting starts, so that the source, which has the same ratio, lands pixel on
    // pixel.
    out.setDevicePixelRatio(source.devicePixelRatio());
    out.fill(Qt::transparent);
    QPainter p(&out);
    p.drawPixmap(0, 0, source);
    // SourceIn takes the colour from the fill and the coverage from what is already drawn:
    // transparent pixels stay transparent, and half-covered edges stay half covered.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRect(QPoint(0, 0), source.size()), color);
    return out;
}

QPixmap Assets::iconPixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio)
{
    const qreal ratio = effectiveRatio(devicePixelRatio);
    const QString cacheKey = QStringLiteral("icon:%1:%2:%3@%4").arg(name).arg(color.rgba()).arg(size).arg(ratio);
    QPixmap pm;
    if (QPixmapCache::find(cacheKey, &pm))
        return pm;
    // The drawing is done in device pixels: size 24 at ratio 1.5 gives 36. The ratio is set on the
    // finished pixmap only, which brings it back to 24 logical pixels.
    const int pixels = qRound(size * ratio);
    QImage image(pixels, pixels, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised memory, and the SourceIn fill below depends on the alpha
    // found there.
    image.fill(Qt::transparent);
    {
        // The inner block ends the painter before the image is converted. When the SVG is not
        // valid nothing is drawn, the fill finds no alpha to colour, and the result is a
        // transparent square of the right size.
        QSvgRenderer renderer(path(QStringLiteral("icons/") + name + QStringLiteral(".svg")));
        QPainter p(&image);
        p.setRenderHint(QPainter::Antialiasing);
        if (renderer.isValid())
            renderer.render(&p);
        p.setCompositionMode(QPainter::CompositionMode_SourceIn);
        p.fillRect(image.rect(), color);
    }
    pm = QPixmap::fromImage(image);
    pm.setDevicePixelRatio(ratio);
    QPixmapCache::insert(cacheKey, pm);
    return pm;
}

QIcon Assets::icon(const QString &name, const QColor &color, int size)
{
    QIcon icon;
    // Two renderings let QIcon choose by screen: size 24 gives pixmaps of 24 and 48 pixels.
    icon.addPixmap(iconPixmap(name, color, size, 1.0));
    icon.addPixmap(iconPixmap(name, color, size, 2.0));
    return icon;
}

} // namespace varnok::ui
