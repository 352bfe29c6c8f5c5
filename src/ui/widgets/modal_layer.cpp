/*
 * Holds a card over a whole window until it is answered or dismissed. Construction covers the
 * parent window, lists the layer among the open ones and moves focus to the card; an event filter
 * then keeps the layer as large as the window. Answers and dismissals meet in finish(), which
 * takes the layer out of the window and reports through both the one-shot and the signal. The
 * shared list decides which unfinished layer is newest, and only that one pulls focus back.
 */
#include "widgets/modal_layer.h"

#include "app/as_theme.h"

#include <QApplication>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

// Oldest first. A finished layer stays listed until it is deleted, so readers must check
// m_finished as well as null.
QList<QPointer<ModalLayer>> &openLayers()
{
    static QList<QPointer<ModalLayer>> layers;
    return layers;
}

// Maps -1 to none, 0 to false and 1 to true, the reverse of the conversion in finish().
std::optional<bool> decode(int answer)
{
    if (answer < 0)
        return std::nullopt;
    return answer == 1;
}

} // namespace

ModalLayer::ModalLayer(QWidget *context, QWidget *card, bool dismissible)
    : QWidget(context ? context->window() : nullptr), m_card(card), m_dismissible(dismissible)
{
    setAttribute(Qt::WA_NoSystemBackground);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(40, 24, 40, 24);
    layout->addWidget(card, 0, Qt::AlignCenter);
    if (parentWidget()) {
        parentWidget()->installEventFilter(this);
        setGeometry(parentWidget()->rect());
    }
    openLayers().append(this);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { keepFocusInside(now); });
    // The layer lives on the window; the page that asked may go first (left, or
    // the account signed out), and its question goes unanswered with it.
    if (context && context != parentWidget())
        connect(context, &QObject::destroyed, this, [this] { finish(std::nullopt); });
    show();
    raise();
    // A card with a focus proxy chooses its own starting widget; otherwise the first tabbable
    // child is searched for.
    if (QWidget *proxy = card->focusProxy())
        proxy->setFocus(Qt::OtherFocusReason);
    else
        keepFocusInside(nullptr);
}

ModalLayer::~ModalLayer()
{
    openLayers().removeAll(this);
    openLayers().removeAll(nullptr);
    // Deleted without finish(), for instance along with its window: waiters still get -1 instead
    // of hanging.
    if (!m_finished) {
        m_finished = true;
        m_answerShot.set(-1);
        emit finished(-1);
    }
}

ModalLayer *ModalLayer::topmost()
{
    auto &layers = openLayers();
    for (auto it = layers.rbegin(); it != layers.rend(); ++it)
        if (*it && !(*it)->m_finished)
            return *it;
    return nullptr;
}

int ModalLayer::openCount()
{
    int n = 0;
    for (const auto &l : openLayers())
        n += l && !l->m_finished;
    return n;
}

void ModalLayer::backPressed()
{
    if (m_dismissible)
        finish(std::nullopt);
}

void ModalLayer::finish(std::optional<bool> answer)
{
    if (m_finished)
        return;
    // Set before anything else, because hide() can move focus and handlers can call back in; both
    // then find the layer finished.
    m_finished = true;
    m_answer = answer ? int(*answer) : -1;
    hide();
    // Out of the window at once; deleted when the event loop comes back.
    setParent(nullptr);
    // Deferred because finish() can run inside this layer's own mouse or key handler.
    deleteLater();
    m_answerShot.set(m_answer);
    emit finished(m_answer);
}

QCoro::Task<std::optional<bool>> ModalLayer::result()
{
    // Only the shared shot is touched after the wait: the layer may be gone.
    auto waiting = answer();
    const int value = co_await waiting;
    co_return decode(value);
}

void ModalLayer::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), AsTheme::light().scrim);
}

void ModalLayer::keyPressEvent(QKeyEvent *event)
{
    // Accepted even when the layer can't be dismissed, so that Escape doesn't travel on to the
    // window behind.
    if (event->key() == Qt::Key_Escape) {
        backPressed();
        event->accept();
        return;
    }
    QWidget::keyPressEvent(event);
}

void ModalLayer::mousePressEvent(QMouseEvent *event)
{
    event->accept();
    if (m_dismissible && !m_card->geometry().contains(event->position().toPoint()))
        finish(std::nullopt);
}

bool ModalLayer::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        setGeometry(parentWidget()->rect());
    return QWidget::eventFilter(watched, event);
}

void ModalLayer::keepFocusInside(QWidget *now)
{
    // A null `now` means nothing has focus, which counts as wandered off; focus in another
    // top-level window is left alone.
    if (m_finished || topmost() != this || (now && (isAncestorOf(now) || now->window() != window())))
        return;
    // Focus that wandered behind the barrier comes back to the card.
    QWidget *target = m_card;
    // The focus chain is a ring, so the walk ends back at the card, which takes the focus itself
    // if no child qualifies.
    for (QWidget *w = m_card->nextInFocusChain(); w && w != m_card; w = w->nextInFocusChain()) {
        if (m_card->isAncestorOf(w) && w->isVisible() && w->isEnabled() && (w->focusPolicy() & Qt::TabFocus)) {
            target = w;
            break;
        }
    }
    target->setFocus(Qt::OtherFocusReason);
}

} // namespace varnok::ui
