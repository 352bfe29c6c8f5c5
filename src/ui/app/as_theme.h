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

    // `AsTheme.lightTextTheme`: every style black.
    QMap<TextStyle, QFont> lightTextTheme;

    // A font of the family list with a pixel size and weight.
    QFont font(int pixelSize, int weight = 400) const;
    QFont textStyle(TextStyle style) const { return lightTextTheme.value(style); }
    // Sets the default font, palette and the few application-wide styles.
    void apply(QApplication &app) const;
};

} // namespace varnok::ui
