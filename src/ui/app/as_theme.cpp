#include "app/as_theme.h"

#include <QApplication>
#include <QPalette>

namespace varnok::ui {

namespace {

QFont::Weight toQtWeight(int cssWeight)
{
    // Qt 6 uses the same 100..900 scale as CSS.
    return static_cast<QFont::Weight>(cssWeight);
}

AsTheme makeLight()
{
    AsTheme t;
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
    static const AsTheme theme = makeLight();
    return theme;
}

QFont AsTheme::font(int pixelSize, int weight) const
{
    QFont f;
    f.setFamilies(fontFamilies);
    f.setPixelSize(pixelSize);
    f.setWeight(toQtWeight(weight));
    f.setStyleStrategy(QFont::PreferAntialias);
    return f;
}

void AsTheme::apply(QApplication &app) const
{
    app.setFont(textStyle(TextStyle::bodyMedium));
    QPalette p = app.palette();
    p.setColor(QPalette::WindowText, textColor);
    p.setColor(QPalette::Text, textColor);
    p.setColor(QPalette::ButtonText, textColor);
    p.setColor(QPalette::Highlight, accent);
    p.setColor(QPalette::HighlightedText, Qt::white);
    p.setColor(QPalette::Base, Qt::white);
    p.setColor(QPalette::Window, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(0x61, 0x61, 0x61));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Link, accent);
    app.setPalette(p);
}

} // namespace varnok::ui
