#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>

namespace varnok::ui {

// The asset folder ("assets/images", "assets/icons", "assets/locales").
// Looked up in this order: $VARNOK_ASSETS_DIR, "assets" beside the
// executable, "../share/varnok_desk/assets" from it (an installed client),
// "../bin/assets" from it (test programs live in build/tests), and, for a
// program inside the build folder only, the folder the build wrote.
class Assets {
public:
    static QString dir();
    // The folders tried for a program in `appDir`, in order ($VARNOK_ASSETS_DIR aside).
    static QStringList searchOrder(const QString &appDir);
    // The first of them that holds a bundle, else "assets" beside the program.
    static QString locate(const QString &appDir);
    // For tests and unusual installs.
    static void setDir(const QString &dir);
    // "assets/images/bg.png" or "images/bg.png" → an absolute file path.
    static QString path(const QString &relative);
    // Throws StartupFailure when the bundle lacks what every page needs (the locales, the backgrounds).
    static void requireBundle();

    // A picture; the "@2x" file is taken on HiDPI screens.
    static QPixmap pixmap(const QString &relative, qreal devicePixelRatio = 0);
    // The same read of an absolute path, uncached and safe off the window's thread.
    static QImage readImage(const QString &file, qreal devicePixelRatio);
    // One picture file, read by the decoder its suffix names.
    static QImage readFile(const QString &file);
    // A picture file's size in pixels, from its header alone.
    static QSize imageSize(const QString &file);
    // "a/bg.png" with "@2x" → "a/bg@2x.png".
    static QString variant(const QString &file, const QString &suffix);
    // One of our line icons (assets/icons/<name>.svg) in a colour, `size` logical pixels square.
    static QPixmap iconPixmap(const QString &name, const QColor &color, int size, qreal devicePixelRatio = 0);
    static QIcon icon(const QString &name, const QColor &color, int size = 24);
    // A picture tinted with one colour (its alpha kept).
    static QPixmap tinted(const QPixmap &source, const QColor &color);
};

} // namespace varnok::ui
