/*
 * Shows short messages at the bottom of a window, one after the other. The queue is no list of its
 * own: waiting bars are hidden children of the window, found again by searching it. A bar starts
 * at once if no other is showing; otherwise the dismissal of the showing one starts it. Timeout
 * and explicit calls both end in dismiss(), which takes the bar out of the window and deletes it
 * later.
 */
#include "widgets/snack_bar.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/ui_durations.h"
#include "widgets/modal_layer.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QTimer>

namespace varnok::ui {

namespace {

constexpr int kBottomMargin = 28;
constexpr int kSideMargin = 24;

QList<QPointer<SnackBar>> queueOf(QWidget *window)
{
    QList<QPointer<SnackBar>> out;
    for (SnackBar *s : window->findChildren<SnackBar *>(Qt::FindDirectChildrenOnly))
        out << s;
    return out;
}

} // namespace

SnackBar *SnackBar::show(QWidget *context, const QString &text, const SnackBarOptions &options)
{
    QWidget *window = context->window();
    auto *bar = new SnackBar(window, text, options);
    // The new bar is already a child of the window and so turns up in the search itself.
    bool busy = false;
    for (const auto &other : queueOf(window))
        busy = busy || (other && other != bar && other->m_showing);
    if (!busy)
        bar->start();
    return bar;
}

SnackBar::SnackBar(QWidget *window, const QString &text, const SnackBarOptions &options)
    : QWidget(window), m_options(options), m_label(new QLabel(text)), m_timer(new QTimer(this))
{
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_TransparentForMouseEvents, false);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(18, 12, 18, 12);
    row->setSpacing(10);
    if (!options.iconName.isEmpty()) {
        auto *icon = new QLabel;
        icon->setPixmap(Assets::iconPixmap(options.iconName, options.iconColor, 22));
        row->addWidget(icon, 0, Qt::AlignVCenter);
    }
    m_label->setObjectName(QStringLiteral("snackBarText"));
    // Messages carry names from servers: shown as typed, never read as markup.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(AsTheme::light().font(options.fontSize));
    m_label->setStyleSheet(QStringLiteral("color: white; background: transparent;"));
    m_label->setWordWrap(true);
    m_label->setAlignment(options.centerText ? Qt::AlignCenter : (Qt::AlignLeft | Qt::AlignVCenter));
    row->addWidget(m_label, 1);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &SnackBar::dismiss);
    window->installEventFilter(this);
    hide();
}

QString SnackBar::text() const
{
    return m_label->text();
}

void SnackBar::start()
{
    m_showing = true;
    place();
    // Qualified because the static show() of this class hides the inherited one.
    QWidget::show();
    raise();
    // Dialogs stay above messages.
    if (ModalLayer *layer = ModalLayer::topmost())
        layer->raise();
    // The time runs from here, not from creation, so waiting in the queue costs a message none of
    // it.
    m_timer->start(m_options.duration.value_or(uiDurations.snackBar));
}

void SnackBar::place()
{
    QWidget *window = parentWidget();
    const int available = window->width() - 2 * kSideMargin;
    int width;
    if (m_options.width) {
        width = std::min(*m_options.width, available);
    } else {
        // 36 is the left and right margin of 18 each, 32 the icon of 22 plus the spacing of 10,
        // and 4 is slack. A text of 200 with an icon gives 272 and is widened to 320. In a window
        // 300 wide only 252 is available, and both bounds shrink to that.
        const int textWidth = m_label->fontMetrics().horizontalAdvance(m_label->text()) + 36 + 4
                              + (m_options.iconName.isEmpty() ? 0 : 32);
        width = std::clamp(textWidth, std::min(320, available), std::min(640, available));
    }
    // The text wraps, so the height depends on the width chosen above.
    const int height = layout()->hasHeightForWidth() ? layout()->totalHeightForWidth(width) : sizeHint().height();
    setGeometry((window->width() - width) / 2, window->height() - height - kBottomMargin, width, std::max(height, 48));
}

void SnackBar::dismiss()
{
    // A second call, say from a closed() handler, must not emit the signal or start the next bar
    // again.
    if (m_closed)
        return;
    m_closed = true;
    const bool wasShowing = m_showing;
    m_showing = false;
    m_timer->stop();
    hide();
    // The parent has to be read before setParent(nullptr) clears it. Leaving the window at once,
    // ahead of the deferred deletion, keeps this bar out of the search for the next one.
    QWidget *window = parentWidget();
    setParent(nullptr);
    deleteLater();
    emit closed();
    // A bar dismissed while it was still waiting leaves the showing one alone, so nothing new may
    // start.
    if (wasShowing && window)
        showNext(window);
}

void SnackBar::showNext(QWidget *window)
{
    for (const auto &bar : queueOf(window)) {
        if (bar && !bar->m_closed && !bar->m_showing) {
            bar->start();
            return;
        }
    }
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && m_showing)
        place();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(AsTheme::light().snackBackground);
    p.drawRoundedRect(QRectF(rect()), 8, 8);
}

} // namespace varnok::ui
