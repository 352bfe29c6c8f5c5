/*
 * Builds a modal card from a list of options and reports the clicked one through a callback. show
 * lays out the title row and one button per option, puts the card into a ModalLayer over the
 * context widget and returns that layer. A click on an option calls the callback and then finishes
 * the layer; the cancel button dismisses it without a call.
 */
#include "components/selection_dialog.h"

#include "app/as_theme.h"
#include "widgets/buttons.h"
#include "widgets/flow_layout.h"
#include "widgets/modal_layer.h"
#include "widgets/rounded_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

QString objectNameOf(varnok::Selection selection)
{
    // With no default case, a compiler can point out an enumerator added later; a value outside
    // the listed ones gets a null name.
    switch (selection) {
    case varnok::Selection::audio:
        return QStringLiteral("audioDialog");
    case varnok::Selection::subtitle:
        return QStringLiteral("subtitleDialog");
    case varnok::Selection::speed:
        return QStringLiteral("speedDialog");
    }
    return {};
}

QPushButton *optionButton(const SelectionOption &option)
{
    const AsTheme &theme = AsTheme::light();
    auto *button = Buttons::text(option.label, option.current ? theme.accent : theme.textColor, 15);
    button->setObjectName(QStringLiteral("selectionOption"));
    // The option buttons share one object name, so the value and the current mark are kept on each
    // as properties to tell them apart.
    button->setProperty("value", option.value);
    button->setProperty("current", option.current);
    button->setMinimumWidth(72);
    if (option.current) {
        // The current one reads as chosen, not only as focused.
        button->setStyleSheet(button->styleSheet()
                              + QStringLiteral("QPushButton { border: 1px solid %1; font-weight: 600; }").arg(theme.accent.name()));
    }
    return button;
}

} // namespace

ModalLayer *SelectionDialog::show(QWidget *context, varnok::Selection selection, const QList<SelectionOption> &options,
                                  std::function<void(const SelectionOption &)> chosen)
{
    const AsTheme &theme = AsTheme::light();
    auto *card = RoundedCard::dialog(14, objectNameOf(selection), 360);
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(22, 14, 12, 18);
    column->setSpacing(10);

    auto *titleRow = new QHBoxLayout;
    auto *title = new QLabel(SelectionOptions::title(selection));
    title->setObjectName(QStringLiteral("selectionTitle"));
    title->setFont(theme.font(20, 500));
    titleRow->addWidget(title, 1, Qt::AlignVCenter);
    auto *cancel = Buttons::icon(QStringLiteral("cancel"), theme.muted, 30);
    cancel->setObjectName(QStringLiteral("selectionCancel"));
    titleRow->addWidget(cancel, 0, Qt::AlignVCenter);
    column->addLayout(titleRow);

    auto *block = new QWidget;
    block->setObjectName(QStringLiteral("selectionOptions"));
    auto *flow = new FlowLayout(block, 6);
    QList<QPair<QPushButton *, SelectionOption>> buttons;
    QWidget *focused = nullptr;
    for (const SelectionOption &option : options) {
        QPushButton *button = optionButton(option);
        flow->addWidget(button);
        buttons.append({button, option});
        // If several options are marked current, the last one gets the focus.
        if (option.current)
            focused = button;
    }
    auto *scroll = new QScrollArea;
    scroll->setWidget(block);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    // As high as the rows of the narrowest card need, up to a few rows; more scroll.
    const QMargins margins = column->contentsMargins();
    // The narrowest card wraps into the most rows, so this height is enough for wider ones too. A
    // minimum width of 360 would leave 360 - 22 - 12 = 326 for the flow. Rows of 300 are then held
    // to 260 and scroll, while rows of 20 still get 40.
    const int rowsHeight = flow->heightForWidth(card->minimumWidth() - margins.left() - margins.right());
    scroll->setFixedHeight(qBound(40, rowsHeight + 4, 260));
    column->addWidget(scroll);
    // Focus goes to the current option, else to the first, else to cancel when there are no
    // options.
    card->setFocusProxy(focused ? focused : (buttons.isEmpty() ? static_cast<QWidget *>(cancel) : buttons.first().first));

    auto *layer = new ModalLayer(context, card, true);
    QPointer<ModalLayer> guard(layer);
    QObject::connect(cancel, &QToolButton::clicked, layer, [guard] {
        if (guard)
            guard->dismiss();
    });
    for (const auto &[button, option] : buttons) {
        // Option and callback are copied into the lambda, since the click comes after this call
        // has returned. Once the layer is finished, further clicks are ignored; with an empty
        // callback a click just closes.
        QObject::connect(button, &QPushButton::clicked, layer, [guard, option, chosen] {
            if (!guard || guard->isFinished())
                return;
            if (chosen)
                chosen(option);
            guard->finish(true);
        });
    }
    return layer;
}

} // namespace varnok::ui
