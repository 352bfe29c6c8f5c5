/*
 * Builds a card of fixed size with animated dots over a message and puts it in a modal layer for
 * the given context. The layer goes back to the caller, which has to end it.
 */
#include "widgets/overlays.h"

#include "app/as_theme.h"
#include "widgets/elided_label.h"
#include "widgets/modal_layer.h"
#include "widgets/rounded_card.h"
#include "widgets/wave_dots.h"

#include <QVBoxLayout>

namespace varnok::ui {

ModalLayer *Overlays::showOverlay(QWidget *context, const QString &message)
{
    auto *card = new RoundedCard(20);
    card->setObjectName(QStringLiteral("progressOverlay"));
    card->setFixedSize(400, 120);
    // The wave above the message rather than behind it: drawn over each
    // other the rising dots cut through the text.
    auto *column = new QVBoxLayout(card);
    column->setContentsMargins(20, 8, 20, 12);
    column->setSpacing(0);
    QColor dotColor = AsTheme::light().accent;
    // The colour is a copy, so halving its opacity leaves the theme's accent as it was.
    dotColor.setAlphaF(0.5);
    column->addWidget(new WaveDots(120, dotColor), 0, Qt::AlignHCenter);
    auto *label = new ElidedLabel(message);
    label->setObjectName(QStringLiteral("progressOverlayText"));
    label->setFont(AsTheme::light().font(24));
    label->setColor(Qt::black);
    label->setAlignment(Qt::AlignCenter);
    // The layout makes the card the parent of both widgets, so they are deleted with it. The
    // stretch of 1 gives the label the height the dots leave free.
    column->addWidget(label, 1);

    auto *layer = new ModalLayer(context, card, false);
    layer->setObjectName(QStringLiteral("progressOverlayLayer"));
    return layer;
}

} // namespace varnok::ui
