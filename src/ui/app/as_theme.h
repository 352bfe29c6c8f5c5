#pragma once

#include <QColor>
#include <QFont>
#include <QMap>
#include <QStringList>

class QApplication;

namespace varnok::ui {

// The light theme, the only one: colours, the font family list and the text
// styles (pixel sizes, so they read the same at any screen density).
class AsTheme {
public:
    enum class TextStyle {
        displayLarge,
        displayMedium,
        displaySmall,
        headlineMedium,
        headlineSmall,
        titleLarge,
        titleMedium,
        titleSmall,
        bodyLarge,
        bodyMedium,
        bodySmall,
        labelLarge,
        labelSmall,
    };

    static const AsTheme &light();

    // "sarasa" first; the CJK fallback keeps Chinese readable where it is not installed.
    QStringList fontFamilies;
    QColor appBarBackground;
    QColor appBarForeground;
    QColor fabForeground;
    QColor fabBackground;
    QColor accent;          // icons, progress indicators, selected items
    QColor unselected;
    QColor checkBox;
    QColor textColor;
    int navigationElevation = 4;

    // Named colours of the screens; nothing paints with a colour literal.
    QColor cardSurface;       // cards and panels over the backgrounds
    QColor cardSurfaceStrong; // a server card
    QColor panelSurface;      // a centred notice panel
    QColor panelEdge;         // the folder panel's border
    QColor hairline;          // thin borders of rounded cards
    QColor track;             // the empty part of rings and gauges
    QColor success;           // online dots, gauges' low end, confirmations
    QColor successDeep;       // free-space figures
    QColor warning;           // gauges' high end
    QColor caution;           // attention icons
    QColor danger;            // shutdown, destructive actions
    QColor fieldError;        // a field's error line
    QColor grey;              // inactive chips and dots
    QColor muted;             // secondary text
    QColor ink;               // text on light chips and tabs
    QColor disabled;          // disabled icon buttons
    QColor fieldFill;
    QColor fieldFillDisabled;
    QColor fieldBorder;
    QColor fieldIcon;
    QColor fieldIconHidden;
    QColor chipNeutral;
    QColor chipNeutralText;
    QColor snackBackground;
    QColor scrim;             // behind dialogs
    QColor pressTint;         // a pressed check box
    QColor onDark;            // text and icons on dark or image backgrounds
    QColor mediaBar;          // the media viewers' title bar
    QColor videoBar;          // the video page's title bar
    QColor playerControls;    // the bar of playback controls
    QColor errorAction;       // the error page's way home
    QColor avatarTop;
    QColor avatarBottom;
    QColor darkSurface;       // a card over the dark file pages
    QColor darkAccent;
    QColor fileSysBackground;
    QColor fileFolder;        // the open-folder glyph of listings
    QColor fileRowSelected;   // a selected row's tint
    QColor fileRowPress;      // the tap splash
    QColor fileRowText;
    QColor fileMenu;          // a row's context menu
    QColor fileMenuPage;      // the page's own menu
    QColor fileRingTrack;
    QColor fileRing;
    QColor fileBadge;         // the round play badge of videos
    QColor fileEmptyGlyph;
    QColor fileListSurface;   // behind the rows
    QColor fileDivider;       // between the chooser's rows
    QColor fileWord, fileSheet, fileSlides, filePdf, fileArchive, fileOther;
    QColor tooltip;
    QColor termPage;           // the terminal page's teal
    QColor termBackground;     // the terminal's default colours (dark)
    QColor termForeground;
    QColor termCursor;
    QColor termSelection;
    QColor termInactiveCursor;
    QList<QColor> termPalette; // the 16 ANSI colours, normal then bright

    // The colour with another opacity (0-255).
    static QColor withAlpha(QColor color, int alpha)
    {
        color.setAlpha(alpha);
        return color;
    }

    // `AsTheme.lightTextTheme`: every style black.
    QMap<TextStyle, QFont> lightTextTheme;

    // A font of the family list with a pixel size and weight.
    QFont font(int pixelSize, int weight = 400) const;
    QFont textStyle(TextStyle style) const { return lightTextTheme.value(style); }
    // Sets the default font, palette and the few application-wide styles.
    void apply(QApplication &app) const;
    // Makes the bundled interface font known (once); apply() does it first.
    static void registerFonts();
    // Begins that on a thread of its own (the font database is thread-safe):
    // the first read of the system's fonts then runs beside the services' start.
    static void startRegisteringFonts();
};

} // namespace varnok::ui
