#include "widgets/overlays.h"

#include "app/as_theme.h"
#include "widgets/elided_label.h"
#include "widgets/modal_layer.h"
#include "widgets/rounded_card.h"
#include "widgets/wave_dots.h"

#include <QStackedLayout>
#include <QVBoxLayout>

ModalLayer *Overlays::showOverlay(QWidget *context, const QString &message)
{
    auto *card = new RoundedCard(20);
    card->setObjectName(QStringLiteral("progressOverlay"));
    card->setFixedSize(400, 120);
    auto *stack = new QStackedLayout(card);
    stack->setStackingMode(QStackedLayout::StackAll);

    auto *dotsHost = new QWidget;
    auto *dotsLayout = new QVBoxLayout(dotsHost);
    dotsLayout->setContentsMargins(0, 0, 0, 0);
    QColor dotColor = AsTheme::light().accent;
    dotColor.setAlphaF(0.5);
    dotsLayout->addWidget(new WaveDots(120, dotColor), 0, Qt::AlignCenter);

    auto *textHost = new QWidget;
    auto *textLayout = new QVBoxLayout(textHost);
    textLayout->setContentsMargins(20, 0, 20, 0);
    auto *label = new ElidedLabel(message);
    label->setObjectName(QStringLiteral("progressOverlayText"));
    label->setFont(AsTheme::light().font(24));
    label->setColor(Qt::black);
    label->setAlignment(Qt::AlignCenter);
    label->setHalo(QColor(255, 255, 255, 220));
    textLayout->addWidget(label, 0, Qt::AlignVCenter);

    stack->addWidget(textHost);
    stack->addWidget(dotsHost);
    textHost->raise();

    auto *layer = new ModalLayer(context, card, false);
    layer->setObjectName(QStringLiteral("progressOverlayLayer"));
    return layer;
}
