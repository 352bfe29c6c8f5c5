/*
 * Builds a fixed-width card, centred in its parent, that stacks an icon, a title, a text and a
 * detail line. The title and text are looked up again by key on a language change, while the
 * detail is plain text from the caller. Title and detail give up their space while empty.
 * Switching to dark recolours the existing widgets and leaves their texts alone.
 */
#include "components/placeholder_panel.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "widgets/rounded_card.h"

#include <QLabel>
#include <QVBoxLayout>

namespace varnok::ui {

PlaceholderPanel::PlaceholderPanel(const QString &iconName, const QString &titleKey, const QString &textKey, QWidget *parent)
    : QWidget(parent), m_iconName(iconName)
{
    const AsTheme &theme = AsTheme::light();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);
    auto *card = new RoundedCard(20, AsTheme::light().cardSurface);
    m_card = card;
    card->setObjectName(QStringLiteral("placeholderCard"));
    // With 32 of margin on either side, 336 of the 400 pixels are left for the labels, which wrap
    // and grow downwards.
    card->setFixedWidth(400);
    card->setMinimumHeight(260);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(32, 36, 32, 36);
    column->setSpacing(12);
    m_icon = new QLabel;
    m_icon->setAlignment(Qt::AlignCenter);
    m_icon->setPixmap(Assets::iconPixmap(iconName, theme.accent, 56));
    m_title = new QLabel;
    m_title->setFont(theme.textStyle(AsTheme::TextStyle::headlineSmall));
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    m_title->hide();
    m_text = new QLabel;
    m_text->setFont(theme.font(14));
    m_text->setAlignment(Qt::AlignCenter);
    m_text->setWordWrap(true);
    m_text->setStyleSheet(QStringLiteral("color: #6B7480;"));
    m_detail = new QLabel;
    m_detail->setObjectName(QStringLiteral("placeholderDetail"));
    m_detail->setFont(theme.font(13));
    m_detail->setAlignment(Qt::AlignCenter);
    m_detail->setWordWrap(true);
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_detail->setStyleSheet(QStringLiteral("color: #8A939E;"));
    m_detail->hide();
    column->addStretch(1);
    column->addWidget(m_icon);
    column->addSpacing(6);
    column->addWidget(m_title);
    column->addWidget(m_text);
    column->addWidget(m_detail);
    column->addStretch(1);
    outer->addStretch(1);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);
    onLocaleChange(this, [this, titleKey, textKey] {
        // An empty title key leaves the title to setTitleText, so a language change does not wipe
        // what the caller put there.
        if (!titleKey.isEmpty())
            setTitleText(localized(titleKey));
        m_text->setText(localized(textKey));
    });
}

void PlaceholderPanel::setTitleText(const QString &text)
{
    m_title->setText(text);
    // The layout skips a hidden label and its spacing, so an empty title leaves no gap.
    m_title->setVisible(!text.isEmpty());
}

void PlaceholderPanel::setDetail(const QString &text)
{
    m_detail->setText(text);
    m_detail->setVisible(!text.isEmpty());
}

void PlaceholderPanel::setDark(bool dark)
{
    m_dark = dark;
    // The cast holds because the constructor puts nothing but a RoundedCard in m_card.
    static_cast<RoundedCard *>(m_card)->setColor(dark ? AsTheme::light().darkSurface : AsTheme::light().cardSurface);
    m_title->setStyleSheet(dark ? QStringLiteral("color: white;") : QString());
    // The light colours here and below repeat the constructor's; change both together, or going
    // dark and back would not restore the first look.
    m_text->setStyleSheet(dark ? QStringLiteral("color: rgba(255,255,255,0.7);") : QStringLiteral("color: #6B7480;"));
    m_detail->setStyleSheet(dark ? QStringLiteral("color: rgba(255,255,255,0.55);") : QStringLiteral("color: #8A939E;"));
    // The tint is part of the pixmap, so a new colour means rendering the icon again from its kept
    // name.
    m_icon->setPixmap(Assets::iconPixmap(m_iconName, dark ? AsTheme::light().darkAccent : AsTheme::light().accent, 56));
}

} // namespace varnok::ui
