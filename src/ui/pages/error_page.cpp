/*
 * Builds a page that shows an error text centred over a background image, with a Home button below
 * it that sends the enclosing router to /home.
 */
#include "pages/error_page.h"

#include "app/as_theme.h"
#include "app/router.h"
#include "widgets/buttons.h"
#include "widgets/image_background.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace varnok::ui {

ErrorPage::ErrorPage(const QString &error, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("errorPage"));
    auto *background = ImageBackground::fill(this, QStringLiteral("assets/images/bg.png"));
    auto *column = new QVBoxLayout(background);
    column->setContentsMargins(40, 40, 40, 40);
    auto *text = new QLabel(error);
    text->setObjectName(QStringLiteral("errorText"));
    // Plain text keeps an error that contains markup characters, such as a location with <b> in
    // it, from being rendered as rich text.
    text->setTextFormat(Qt::PlainText);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignCenter);
    text->setFont(AsTheme::light().font(16));
    text->setCursor(Qt::IBeamCursor);

    auto *home = Buttons::text(QStringLiteral("Home"), AsTheme::light().errorAction, 26);
    home->setObjectName(QStringLiteral("errorHomeButton"));
    connect(home, &QPushButton::clicked, this, [this] {
        // The router is looked up at click time, not when the page is built; if none is found, the
        // click does nothing.
        if (Router *router = Router::of(this))
            router->go(QStringLiteral("/home"));
    });

    // Two children spaced evenly.
    column->addStretch(1);
    column->addWidget(text);
    column->addStretch(1);
    column->addWidget(home, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace varnok::ui
