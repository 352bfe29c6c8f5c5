/*
 * Asks a yes/no question on a modal card with a cancel and a confirm chip. ConfirmDialog::show()
 * builds the card, puts it in a ModalLayer and returns at once; the chips report their answer
 * through the layer's finish(). confirmDialog() wraps this for coroutines: it awaits the layer's
 * result and reduces it to a bool, in which a missing answer counts as no.
 */
#include "widgets/confirm_dialog.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "widgets/chip_button.h"
#include "widgets/modal_layer.h"
#include "widgets/rounded_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

namespace varnok::ui {

ModalLayer *ConfirmDialog::show(QWidget *context, const QString &question, const QColor &confirmColor)
{
    auto *card = RoundedCard::dialog(15, QStringLiteral("confirmDialog"), 320);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(28, 26, 28, 22);
    column->setSpacing(24);

    auto *title = new QLabel(question);
    title->setObjectName(QStringLiteral("confirmDialogTitle"));
    // Questions name files and servers: shown as typed, never read as markup.
    title->setTextFormat(Qt::PlainText);
    title->setFont(AsTheme::light().font(18, 500));
    title->setWordWrap(true);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);

    auto *cancel = new ChipButton(QStringLiteral("cancel"), localized("cancel"), AsTheme::light().chipNeutral,
                                  AsTheme::light().chipNeutralText);
    cancel->setObjectName(QStringLiteral("cancelChip"));
    // An invalid colour, the default argument, selects the theme's accent.
    auto *confirm = new ChipButton(QStringLiteral("check_circle"), localized("confirm"),
                                   confirmColor.isValid() ? confirmColor : AsTheme::light().accent, Qt::white);
    confirm->setObjectName(QStringLiteral("confirmChip"));
    auto *row = new QHBoxLayout;
    row->addStretch(1);
    row->addWidget(cancel);
    row->addStretch(1);
    row->addWidget(confirm);
    row->addStretch(1);
    column->addLayout(row);
    // Focus given to the card goes on to the cancel chip, so a key pressed by habit does not
    // confirm.
    card->setFocusProxy(cancel);

    auto *layer = new ModalLayer(context, card, true);
    layer->setObjectName(QStringLiteral("confirmDialogLayer"));
    QPointer<ModalLayer> guard(layer);
    // Cancelling finishes without a value rather than with false, so callers of show() can tell it
    // from a given answer; confirmDialog() maps it to false.
    QObject::connect(cancel, &QAbstractButton::clicked, layer, [guard] {
        if (guard)
            guard->finish(std::nullopt);
    });
    // The layer is the connection's context, so the connection ends with it, and the guard turns
    // null once it is destroyed.
    QObject::connect(confirm, &QAbstractButton::clicked, layer, [guard] {
        if (guard)
            guard->finish(true);
    });
    return layer;
}

// The question and the colour are taken by value because a coroutine may outlive the caller's
// temporaries; references could dangle after the first suspension.
QCoro::Task<bool> confirmDialog(QWidget *context, QString question, QColor confirmColor)
{
    ModalLayer *layer = ConfirmDialog::show(context, question, confirmColor);
    const std::optional<bool> answer = co_await layer->result();
    co_return answer.value_or(false);
}

} // namespace varnok::ui
