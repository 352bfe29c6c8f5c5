/*
 * Lays out a scrolling sheet with a picture half above a form half. The constructor builds the
 * fixed tree of widgets, and pages put their inputs into the layout from formLayout. Texts are
 * filled in by the locale handler, while the sizes that depend on the window are set in
 * resizeEvent. A click on the back button is only passed on as a signal, so the page decides where
 * to go.
 */
#include "components/auth_sheet.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "widgets/buttons.h"
#include "widgets/image_background.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace varnok::ui {

AuthSheet::AuthSheet(const QString &titleKey, const QString &pictureAsset, QWidget *parent) : QWidget(parent)
{
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Qt::white);
    setPalette(palette);

    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea;
    m_scroll->setFrameShape(QFrame::NoFrame);
    // Lets the content follow the width of the view and fill its height; the minimum heights set
    // in resizeEvent then decide when scrolling starts.
    m_scroll->setWidgetResizable(true);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(m_scroll);

    auto *content = new QWidget;
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    m_scroll->setWidget(content);

    auto *upper = new ImageBackground(QStringLiteral("assets/images/bg_with_circle.png"));
    m_upper = upper;
    upper->setObjectName(QStringLiteral("authSheetUpper"));
    auto *upperLayout = new QVBoxLayout(upper);
    upperLayout->setContentsMargins(20, 16, 40, 0);
    // Starts without a label, since the locale handler below sets it.
    m_back = Buttons::text(QString(), Qt::white, 16, QStringLiteral("arrow_back"));
    m_back->setObjectName(QStringLiteral("backButton"));
    connect(m_back, &QPushButton::clicked, this, &AuthSheet::backRequested);
    upperLayout->addWidget(m_back, 0, Qt::AlignLeft | Qt::AlignTop);

    auto *titleRow = new QHBoxLayout;
    titleRow->setContentsMargins(28, 0, 0, 0);
    m_title = new QLabel;
    m_title->setObjectName(QStringLiteral("authSheetTitle"));
    m_title->setWordWrap(true);
    m_title->setFont(AsTheme::light().font(40, 600));
    m_title->setStyleSheet(QStringLiteral("color: white;"));
    titleRow->addWidget(m_title, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    auto *picture = new PictureLabel(pictureAsset, QSize(0, 200));
    picture->setObjectName(QStringLiteral("authSheetPicture"));
    titleRow->addWidget(picture, 0, Qt::AlignBottom);
    upperLayout->addLayout(titleRow, 1);
    column->addWidget(upper);

    m_lower = new QWidget;
    auto *lowerLayout = new QVBoxLayout(m_lower);
    lowerLayout->setContentsMargins(24, 36, 24, 32);
    m_form = new QWidget;
    m_formLayout = new QVBoxLayout(m_form);
    m_formLayout->setContentsMargins(0, 0, 0, 0);
    m_formLayout->setSpacing(18);
    lowerLayout->addWidget(m_form, 0, Qt::AlignHCenter | Qt::AlignTop);
    // Takes up the spare height, so the form stays at the top of the lower half.
    lowerLayout->addStretch(1);
    column->addWidget(m_lower);

    // The key is captured by value, so the title can be looked up again after each change of
    // language.
    onLocaleChange(this, [this, titleKey] {
        m_title->setText(localized(titleKey));
        m_back->setText(localized("back"));
    });
}

void AuthSheet::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    // Each half takes half the window, more when its content needs it.
    const int half = height() / 2;
    // These are minimums, so taller content still grows and scrolls. A height of 800 gives 400 and
    // 400; at 500 the upper part keeps 300 and the lower one gets the remaining 200.
    m_upper->setMinimumHeight(std::max(half, 300));
    m_lower->setMinimumHeight(std::max(height() - std::max(half, 300), 0));
    // A fixed width makes the title wrap and leaves the rest of the row to the picture.
    m_title->setFixedWidth(int(width() * 0.4));
    // Half the width within 320 to 520: a sheet 1000 wide gives 500, 600 gives 320 and 1200 gives
    // 520.
    m_form->setFixedWidth(std::clamp(int(width() * 0.5), 320, 520));
}

} // namespace varnok::ui
