/*
 * Builds the application's one theme and installs it as the default font and palette. The theme
 * object is filled on first use and then shared read-only; its text styles only name font
 * families, so building it needs no font loaded. Loading the bundled font files is separate: it
 * can be started early on another thread, and apply() waits for it, or does it itself, before
 * setting the font. A mutex, a future and a flag keep the files from being added twice.
 */
#include "app/as_theme.h"

#include "app/assets.h"

#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QPalette>

#include <future>
#include <mutex>

namespace varnok::ui {

namespace {

QFont::Weight toQtWeight(int cssWeight)
{
    // Qt 6 uses the same 100..900 scale as CSS.
    return static_cast<QFont::Weight>(cssWeight);
}

// Two notations are mixed here: fromRgba() reads 0xAARRGGBB with the opacity first, while the
// QColor constructor takes it last. In 0xE6FFFFFF the opacity is 0xE6 = 230 of 255, about 90 %.
AsTheme makeLight()
{
    AsTheme t;
    // Has to be filled before the text styles at the end, because font() copies this list into
    // each of them.
    t.fontFamilies = {QStringLiteral("sarasa"),         QStringLiteral("Sarasa UI SC"),  QStringLiteral("Sarasa Gothic SC"),
                      QStringLiteral("Noto Sans CJK SC"), QStringLiteral("Noto Sans SC"), QStringLiteral("Noto Sans"),
                      QStringLiteral("DejaVu Sans")};
    t.appBarBackground = QColor::fromRgba(0xFFBECCD9);
    t.appBarForeground = Qt::black;
    t.fabForeground = Qt::white;
    t.fabBackground = QColor::fromRgba(0xFF0A84FF);
    t.accent = QColor::fromRgba(0xFF0A84FF);
    t.unselected = Qt::black;
    t.checkBox = Qt::black;
    t.textColor = Qt::black;
    t.cardSurface = QColor::fromRgba(0xE6FFFFFF);
    t.cardSurfaceStrong = QColor(255, 255, 255, 228);
    t.panelSurface = QColor(255, 255, 255, 235);
    t.panelEdge = QColor(0xE3, 0xE7, 0xEC);
    t.hairline = QColor(0, 0, 0, 24);
    t.track = QColor(0xE6, 0xE9, 0xEE);
    t.success = QColor(0x34, 0xC7, 0x59);
    t.successDeep = QColor(0x1F, 0xA8, 0x4F);
    t.warning = QColor(0xFF, 0xB0, 0x20);
    t.caution = QColor(0xFF, 0x98, 0x00);
    t.danger = QColor(0xE5, 0x39, 0x35);
    t.fieldError = QColor(0xD3, 0x2F, 0x2F);
    t.grey = QColor(0x9A, 0xA1, 0xAB);
    t.muted = QColor(0x6B, 0x74, 0x80);
    t.ink = QColor(0x33, 0x38, 0x40);
    t.disabled = QColor(0xB4, 0xBA, 0xC2);
    t.fieldFill = QColor(0xF2, 0xF5, 0xF9);
    t.fieldFillDisabled = QColor(0xEC, 0xEE, 0xF1);
    t.fieldBorder = QColor(0xD9, 0xDF, 0xE7);
    t.fieldIcon = QColor(0x7A, 0x86, 0x96);
    t.fieldIconHidden = QColor(0x9E, 0x9E, 0x9E);
    t.chipNeutral = QColor(0xE4, 0xE6, 0xEA);
    t.chipNeutralText = QColor(0x42, 0x46, 0x4D);
    t.snackBackground = QColor(0x32, 0x32, 0x32, 0xF2);
    t.scrim = QColor(0, 0, 0, 0x8A);
    t.pressTint = QColor(0, 0, 0, 26);
    t.onDark = Qt::white;
    t.mediaBar = QColor(0x1A, 0x1A, 0x1A);
    t.videoBar = QColor(255, 255, 255, 0x4D);
    t.playerControls = QColor(0x12, 0x14, 0x18);
    t.errorAction = QColor(0x4C, 0xAF, 0x50);
    t.avatarTop = QColor(0x4F, 0xA8, 0xFF);
    t.avatarBottom = QColor(0x0A, 0x5C, 0xD6);
    t.darkSurface = QColor(255, 255, 255, 20);
    t.darkAccent = QColor(0x7F, 0xC1, 0xFF);
    t.fileSysBackground = QColor::fromRgba(0xFF00324D);
    t.fileFolder = QColor::fromRgba(0xFF0A84FF);
    t.fileRowSelected = QColor::fromRgba(0x62FFC107);
    t.fileRowPress = QColor::fromRgba(0x332196F3);
    t.fileRowText = QColor::fromRgba(0xDE000000);
    t.fileMenu = QColor::fromRgba(0xB3107865);
    t.fileMenuPage = QColor::fromRgba(0xCC2196F3);
    t.fileRingTrack = QColor::fromRgba(0xFF448AFF);
    t.fileRing = QColor::fromRgba(0xFFFF5252);
    t.fileBadge = QColor::fromRgba(0x8A000000);
    t.fileEmptyGlyph = QColor::fromRgba(0x61000000);
    t.fileListSurface = QColor::fromRgba(0xFFF7F9FB);
    t.fileDivider = QColor::fromRgba(0xFF4CAF50);
    t.fileWord = QColor::fromRgba(0xFF2B579A);
    t.fileSheet = QColor::fromRgba(0xFF217346);
    t.fileSlides = QColor::fromRgba(0xFFD24726);
    t.filePdf = QColor::fromRgba(0xFFD32F2F);
    t.fileArchive = QColor::fromRgba(0xFF8D6E63);
    t.fileOther = QColor::fromRgba(0xFF607D8B);
    t.tooltip = QColor(0x61, 0x61, 0x61);
    t.termPage = QColor::fromRgba(0xFF0E9388);
    t.termBackground = QColor(0x1D, 0x1F, 0x21);
    t.termForeground = QColor(0xD8, 0xDE, 0xE3);
    t.termCursor = QColor(0xE8, 0xEC, 0xEF);
    t.termSelection = QColor(0x3A, 0x6E, 0xA5, 0xB0);
    t.termInactiveCursor = QColor(0x9A, 0xA1, 0xAB);
    // The order is the ANSI colour number, so entry 1 is the normal red and entry 9 the bright
    // one. These values carry no opacity byte; fromRgb() ignores it and makes them opaque, where
    // fromRgba() would make them fully transparent.
    for (const QRgb rgb : {0x1D1F21u, 0xCC4B4Bu, 0x5FAF5Fu, 0xD7AF5Fu, 0x5F87D7u, 0xAF5FAFu, 0x5FAFAFu, 0xC5C8C6u,
                           0x666666u, 0xFF6B6Bu, 0x87D787u, 0xFFD75Fu, 0x87AFFFu, 0xD787D7u, 0x87D7D7u, 0xFFFFFFu})
        t.termPalette << QColor::fromRgb(rgb);
    // Pixel size and CSS weight for each TextStyle. A new enum value needs a row here, or
    // textStyle() returns a default-constructed QFont for it.
    const struct {
        AsTheme::TextStyle style;
        int size;
        int weight;
    } styles[] = {
        {AsTheme::TextStyle::displayLarge, 96, 300}, {AsTheme::TextStyle::displayMedium, 60, 300},
        {AsTheme::TextStyle::displaySmall, 48, 400}, {AsTheme::TextStyle::headlineMedium, 34, 400},
        {AsTheme::TextStyle::headlineSmall, 24, 400}, {AsTheme::TextStyle::titleLarge, 20, 500},
        {AsTheme::TextStyle::titleMedium, 16, 400},  {AsTheme::TextStyle::titleSmall, 14, 400},
        {AsTheme::TextStyle::bodyLarge, 16, 400},    {AsTheme::TextStyle::bodyMedium, 14, 400},
        {AsTheme::TextStyle::bodySmall, 12, 400},    {AsTheme::TextStyle::labelLarge, 14, 500},
        {AsTheme::TextStyle::labelSmall, 10, 400},
    };
    for (const auto &s : styles)
        t.lightTextTheme.insert(s.style, t.font(s.size, s.weight));
    return t;
}

} // namespace

const AsTheme &AsTheme::light()
{
    // Built by the first caller; the language makes that initialisation happen once even when
    // threads race for it.
    static const AsTheme theme = makeLight();
    return theme;
}

// The families are tried in list order, so a missing one costs nothing but the next choice. The
// weight is passed on unchecked and should stay on the 100..900 scale.
QFont AsTheme::font(int pixelSize, int weight) const
{
    QFont f;
    f.setFamilies(fontFamilies);
    f.setPixelSize(pixelSize);
    f.setWeight(toQtWeight(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

namespace {

// The family "sarasa" is cut at build time to the interface's own characters
// (assets/fonts): a full CJK font maps megabytes of its file for a few
// hundred glyphs. Other text falls back to the system's fonts glyph by glyph.
void addBundledFonts()
{
    const QDir fonts(Assets::path(QStringLiteral("fonts")));
    // A missing or empty folder gives an empty list, and text then uses the later families of the
    // theme.
    for (const QString &file : fonts.entryList({QStringLiteral("*.otf")}, QDir::Files, QDir::Name))
        QFontDatabase::addApplicationFont(fonts.filePath(file));
}

// Guards the two variables below. Not begun is an invalid future with the flag false, under way is
// a valid future, and done is the flag true.
std::mutex fontsLock;
// Kept at this scope because the future of std::async blocks in its destructor: held in a local,
// it would make startRegisteringFonts() wait for the whole load.
std::future<void> fontsAdding;
bool fontsAdded = false;

} // namespace

void AsTheme::startRegisteringFonts()
{
    const std::lock_guard lock(fontsLock);
    // A repeated call, or one after registerFonts() has finished, does nothing. The explicit async
    // policy matters, since the default one may put the work off until get() and nothing would run
    // in parallel.
    if (!fontsAdded && !fontsAdding.valid())
        fontsAdding = std::async(std::launch::async, addBundledFonts);
}

void AsTheme::registerFonts()
{
    // Held through the wait or the load, so a second caller returns only once the fonts are there.
    // addBundledFonts() must therefore never take this lock.
    const std::lock_guard lock(fontsLock);
    if (fontsAdded)
        return;
    // get() waits for the thread and leaves the future invalid; without an early start the files
    // are loaded right here.
    if (fontsAdding.valid())
        fontsAdding.get();
    else
        addBundledFonts();
    // Set last, as the future is invalid again by now and only this flag stops a later
    // startRegisteringFonts() from loading anew.
    fontsAdded = true;
}

void AsTheme::apply(QApplication &app) const
{
    // Comes before setFont() so that the bundled family can already be matched when widgets
    // resolve the default font.
    registerFonts();
    app.setFont(textStyle(TextStyle::bodyMedium));
    // Starting from the current palette keeps the roles not set below. setColor() without a colour
    // group covers active, inactive and disabled alike, so disabled widgets get the same text
    // colour from it.
    QPalette p = app.palette();
    p.setColor(QPalette::WindowText, textColor);
    p.setColor(QPalette::Text, textColor);
    p.setColor(QPalette::ButtonText, textColor);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::ToolTipBase, tooltip);
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Link, accent);
    app.setPalette(p);
}

} // namespace varnok::ui
