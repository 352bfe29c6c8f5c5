/*
 * Lays out a black page with a title bar on top and a placeholder panel below that shows the
 * address and the "feature-coming" text. Everything is set up in the constructor; the one action
 * is the back button, which pops the router.
 */
#include "pages/media_viewer_frame.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "app/router.h"
#include "components/placeholder_panel.h"
#include "widgets/buttons.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnok::ui {

MediaViewerFrame::MediaViewerFrame(const QString &iconName, const QString &title, const QString &url, QWidget *parent)
    : QWidget(parent)
{
    // A plain widget leaves its background unpainted; with auto-fill on, it paints the palette's
    // Window colour, here black.
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, Qt::black);
    setPalette(p);
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto *bar = new QWidget;
    bar->setAutoFillBackground(true);
    QPalette barPalette = bar->palette();
    barPalette.setColor(QPalette::Window, AsTheme::light().mediaBar);
    bar->setPalette(barPalette);
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(12, 0, 12, 0);
    auto *back = Buttons::icon(QStringLiteral("arrow_back"), AsTheme::withAlpha(AsTheme::light().onDark, 153), 24);
    back->setObjectName(QStringLiteral("viewerBack"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (Router *router = Router::of(this))
            router->pop();
    });
    auto *name = new QLabel(title);
    name->setObjectName(QStringLiteral("viewerTitle"));
    name->setAlignment(Qt::AlignCenter);
    name->setFont(AsTheme::light().font(14));
    name->setStyleSheet(QStringLiteral("color: rgba(255,255,255,0.7);"));
    row->addWidget(back);
    row->addWidget(name, 1);
    // A gap as wide as the button on the other side, so that the title is centred on the whole bar
    // and not on the space beside the button.
    row->addSpacing(back->width());
    column->addWidget(bar);

    auto *panel = new PlaceholderPanel(iconName, QString(), LOCALE_KEY("feature-coming"));
    panel->setDark(true);
    panel->setDetail(url);
    column->addWidget(panel, 1);
}

} // namespace varnok::ui
