/*
 * Lays out a settings row of icon, content and trailing control. Content and trailing are each a
 * stack that shows one page at a time: showField switches between label and field, showTrailing
 * between the controls, by the index addTrailing returned.
 */
#include "components/settings_row.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QStackedWidget>

namespace varnok::ui {

SettingsRow::SettingsRow(const QString &iconName, const QString &labelKey, QWidget *parent) : QWidget(parent)
{
    const AsTheme &theme = AsTheme::light();
    setMinimumHeight(56);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 4, 14, 4);
    row->setSpacing(16);
    auto *icon = new QLabel;
    icon->setPixmap(Assets::iconPixmap(iconName, theme.accent, 24));
    icon->setFixedSize(24, 24);
    row->addWidget(icon);
    m_content = new QStackedWidget;
    m_label = new QLabel;
    m_label->setFont(theme.font(16));
    m_content->addWidget(m_label);
    row->addWidget(m_content, 1);
    m_trailing = new QStackedWidget;
    m_trailing->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Preferred);
    row->addWidget(m_trailing, 0, Qt::AlignVCenter);
    // The key is captured, not the text, so each run of the callback looks up the wording anew.
    onLocaleChange(m_label, [this, labelKey] { m_label->setText(localized(labelKey)); });
}

void SettingsRow::setField(QWidget *field)
{
    // Adding does not switch the page; the label stays until showField(true).
    m_field = field;
    m_content->addWidget(field);
}

void SettingsRow::showField(bool shown)
{
    // Without a field the label stays, so isFieldShown tells what the row really shows.
    m_fieldShown = shown && m_field;
    m_content->setCurrentWidget(m_fieldShown ? m_field : static_cast<QWidget *>(m_label));
}

int SettingsRow::addTrailing(QWidget *control)
{
    // Centred in its place whatever its size.
    auto *holder = new QWidget;
    auto *centre = new QHBoxLayout(holder);
    centre->setContentsMargins(0, 0, 0, 0);
    centre->addWidget(control, 0, Qt::AlignCenter);
    const int index = m_trailing->addWidget(holder);
    // As wide as the widest control, so the row does not jump.
    int width = 0;
    // Measured again at each adding: after size hints of 40 and 56 the stack is 56 wide.
    for (int i = 0; i < m_trailing->count(); ++i)
        width = std::max(width, m_trailing->widget(i)->sizeHint().width());
    m_trailing->setFixedWidth(width);
    return index;
}

void SettingsRow::showTrailing(int index)
{
    m_trailing->setCurrentIndex(index);
}

QWidget *SettingsRow::currentTrailing() const
{
    // The stack's page is the holder, so the control is taken from its layout; null before the
    // first addTrailing.
    QWidget *holder = m_trailing->currentWidget();
    return holder && holder->layout() && holder->layout()->count() ? holder->layout()->itemAt(0)->widget() : nullptr;
}

} // namespace varnok::ui
