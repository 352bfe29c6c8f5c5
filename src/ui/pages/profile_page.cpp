#include "pages/profile_page.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "app/ui_globals.h"
#include "widgets/rounded_card.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnok::ui {

ProfilePage::ProfilePage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("profilePage"));
    const AsTheme &theme = AsTheme::light();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(24, 24, 24, 24);

    auto *card = new RoundedCard(20, AsTheme::light().cardSurface);
    card->setFixedWidth(440);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(14);
    auto *icon = new QLabel;
    icon->setPixmap(Assets::iconPixmap(QStringLiteral("person"), theme.accent, 56));
    icon->setAlignment(Qt::AlignCenter);
    auto *title = new QLabel;
    title->setFont(theme.textStyle(AsTheme::TextStyle::headlineSmall));
    title->setAlignment(Qt::AlignCenter);
    auto *note = new QLabel;
    note->setAlignment(Qt::AlignCenter);
    note->setWordWrap(true);
    note->setStyleSheet(QStringLiteral("color: #6B7480;"));
    column->addWidget(icon);
    column->addWidget(title);
    column->addWidget(note);

    auto *divider = new QWidget;
    divider->setFixedHeight(1);
    divider->setStyleSheet(QStringLiteral("background: #E3E7EC;"));
    column->addSpacing(8);
    column->addWidget(divider);

    auto *languageRow = new QHBoxLayout;
    languageRow->setSpacing(12);
    auto *languageIcon = new QLabel;
    languageIcon->setPixmap(Assets::iconPixmap(QStringLiteral("language"), theme.accent, 22));
    auto *languageLabel = new QLabel;
    languageLabel->setFont(theme.font(15));
    languageRow->addWidget(languageIcon);
    languageRow->addWidget(languageLabel);
    languageRow->addStretch(1);

    // Two-way switch: one entry per supported locale.
    auto *segments = new QWidget;
    segments->setObjectName(QStringLiteral("languageSwitch"));
    segments->setStyleSheet(QStringLiteral(
        "#languageSwitch { background: #E9EEF4; border-radius: 16px; }"
        "QPushButton { border: none; border-radius: 14px; padding: 5px 16px; color: #3C4450; background: transparent; }"
        "QPushButton:checked { background: #0A84FF; color: white; }"));
    auto *segmentRow = new QHBoxLayout(segments);
    segmentRow->setContentsMargins(2, 2, 2, 2);
    segmentRow->setSpacing(0);
    m_zh = new QPushButton(QStringLiteral("中文"));
    m_zh->setObjectName(QStringLiteral("languageZh"));
    m_en = new QPushButton(QStringLiteral("English"));
    m_en->setObjectName(QStringLiteral("languageEn"));
    auto *group = new QButtonGroup(this);
    for (QPushButton *b : {m_zh, m_en}) {
        b->setCheckable(true);
        b->setCursor(Qt::PointingHandCursor);
        group->addButton(b);
        segmentRow->addWidget(b);
    }
    connect(m_zh, &QPushButton::clicked, this, [] { localizations->setLocale(QStringLiteral("zh")); });
    connect(m_en, &QPushButton::clicked, this, [] { localizations->setLocale(QStringLiteral("en")); });
    languageRow->addWidget(segments);
    column->addLayout(languageRow);

    outer->addStretch(1);
    outer->addWidget(card, 0, Qt::AlignHCenter);
    outer->addStretch(1);

    onLocaleChange(this, [this, title, note, languageLabel] {
        title->setText(localized("my"));
        note->setText(localized("feature-coming"));
        languageLabel->setText(localized("language"));
        refreshLanguage();
    });
}

void ProfilePage::refreshLanguage()
{
    const QString current = localizations.isSet() ? localizations->locale() : QStringLiteral("zh");
    m_zh->setChecked(current == QLatin1String("zh"));
    m_en->setChecked(current == QLatin1String("en"));
}

} // namespace varnok::ui
