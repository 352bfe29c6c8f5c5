/*
 * Builds a modal alert from a plain description: a card with a title row, an optional text and a
 * row of text buttons, laid over the context widget by a ModalLayer. The call returns the layer
 * without waiting for an answer; a click later hands the button's own answer to the layer's
 * finish(). The buttons are collected while the card is built and connected afterwards, because
 * the layer they end takes the card in its constructor.
 */
#include "widgets/alert_dialog.h"

#include "app/as_theme.h"
#include "widgets/buttons.h"
#include "widgets/modal_layer.h"
#include "widgets/rounded_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnok::ui {

ModalLayer *AlertDialog::show(QWidget *context, const AlertContent &alert)
{
    const AsTheme &theme = AsTheme::light();
    auto *card = RoundedCard::dialog(16, alert.objectName, 360);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(26, 24, 18, 14);
    column->setSpacing(18);

    auto *titleRow = new QHBoxLayout;
    titleRow->setSpacing(12);
    // Without an icon no label is added, so the title starts at the row's left edge with no gap
    // before it.
    if (!alert.titleIcon.isNull()) {
        auto *icon = new QLabel;
        icon->setPixmap(alert.titleIcon);
        titleRow->addWidget(icon, 0, Qt::AlignVCenter);
    }
    auto *title = new QLabel(alert.title);
    title->setObjectName(QStringLiteral("alertDialogTitle"));
    title->setTextFormat(Qt::PlainText);
    title->setFont(theme.font(20, 500));
    title->setWordWrap(true);
    titleRow->addWidget(title, 1, Qt::AlignVCenter);
    column->addLayout(titleRow);

    if (!alert.content.isEmpty()) {
        auto *content = new QLabel(alert.content);
        content->setObjectName(QStringLiteral("alertDialogContent"));
        content->setTextFormat(Qt::PlainText);
        content->setWordWrap(true);
        content->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
        content->setFont(theme.font(15));
        content->setStyleSheet(QStringLiteral("color: #3C4450;"));
        column->addWidget(content);
    }

    // The buttons exist before the layer shows, so they show with it.
    auto *actions = new QHBoxLayout;
    actions->setSpacing(6);
    actions->addStretch(1);
    // Keeps each button with its answer until there is a layer to connect them to.
    QList<QPair<QPushButton *, std::optional<bool>>> buttons;
    // Each action marked as focused overwrites the one before, so the last of several gets the
    // focus.
    QWidget *focused = nullptr;
    for (const AlertAction &action : alert.actions) {
        auto *button = Buttons::text(action.label, theme.accent, 15);
        button->setObjectName(action.objectName);
        actions->addWidget(button);
        buttons.append({button, action.answer});
        if (action.focused)
            focused = button;
    }
    column->addLayout(actions);
    if (focused)
        card->setFocusProxy(focused);

    auto *layer = new ModalLayer(context, card, alert.dismissible);
    QPointer<ModalLayer> guard(layer);
    // The layer is the context object of the connections, so they end with it. The answer is
    // copied to a named variable because lambdas could not capture a structured binding before
    // C++20.
    for (const auto &[button, answer] : buttons) {
        const std::optional<bool> value = answer;
        QObject::connect(button, &QPushButton::clicked, layer, [guard, value] {
            if (guard)
                guard->finish(value);
        });
    }
    return layer;
}

} // namespace varnok::ui
