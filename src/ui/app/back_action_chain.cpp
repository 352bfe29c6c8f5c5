/*
 * Keeps a list of back handlers and feeds it from an event filter on the whole application. A
 * recognised key or button goes first to the topmost modal layer, if that layer answers for
 * itself; otherwise trigger() starts run(), which awaits dispatch() and falls back to the default
 * action. Handlers are coroutines, so the list, the owners and the chain itself can change between
 * two of them.
 */
#include "app/back_action_chain.h"

#include "utilities/async.h"
#include "widgets/modal_layer.h"

#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>

namespace varnok::ui {

BackActionChain::BackActionChain(QObject *parent) : QObject(parent) {}

BackActionChain::~BackActionChain()
{
    if (m_watching && QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

int BackActionChain::add(QObject *owner, Handler handler)
{
    const int id = m_nextId++;
    m_entries.append(Entry{id, owner, std::move(handler)});
    if (owner)
        connect(owner, &QObject::destroyed, this, [this, id] { remove(id); });
    return id;
}

void BackActionChain::remove(int id)
{
    m_entries.removeIf([id](const Entry &e) { return e.id == id; });
}

int BackActionChain::count() const
{
    return int(m_entries.size());
}

QCoro::Task<bool> BackActionChain::dispatch()
{
    // A snapshot, newest first: handlers may add or remove entries while they run.
    QList<Entry> snapshot(m_entries.rbegin(), m_entries.rend());
    bool taken = false;
    for (const Entry &entry : snapshot) {
        // The owner may have been destroyed while an earlier handler was awaited; the snapshot
        // still holds its entry, but the QPointer is null by then.
        if (!entry.owner)
            continue;
        Handler handler = entry.handler;
        // A taken action does not end the loop. With three handlers of which the second answers
        // true, they are told false, false and true in turn.
        const bool took = co_await handler(taken);
        taken = taken || took;
    }
    co_return taken;
}

QCoro::Task<> BackActionChain::run()
{
    // The chain may be deleted while handlers are awaited, so no member is touched after the await
    // until this pointer is checked.
    QPointer<BackActionChain> self(this);
    const bool taken = co_await dispatch();
    if (!self)
        co_return;
    if (!taken && m_defaultAction)
        m_defaultAction();
    emit handled(taken);
}

void BackActionChain::trigger()
{
    startDetached(run());
}

void BackActionChain::watchInput()
{
    if (m_watching || !QCoreApplication::instance())
        return;
    QCoreApplication::instance()->installEventFilter(this);
    m_watching = true;
}

bool BackActionChain::eventFilter(QObject *watched, QEvent *event)
{
    bool isBack = false;
    if (event->type() == QEvent::KeyPress) {
        const auto *key = static_cast<QKeyEvent *>(event);
        // The keypad flag is dropped because some platforms set it on arrow keys, which would make
        // Alt+Left fail the exact comparison.
        const auto mods = key->modifiers() & ~Qt::KeypadModifier;
        // Auto-repeat is ignored, so holding Esc counts as one back action.
        isBack = !key->isAutoRepeat()
                 && ((key->key() == Qt::Key_Escape && mods == Qt::NoModifier)
                     || (key->key() == Qt::Key_Left && mods == Qt::AltModifier) || key->key() == Qt::Key_Back);
    } else if (event->type() == QEvent::MouseButtonPress) {
        isBack = static_cast<QMouseEvent *>(event)->button() == Qt::BackButton;
    }
    // An application-wide filter sees the same input at the native window object and again at the
    // widget. Counting only widgets avoids a double action, and makes the cast below valid.
    if (!isBack || !watched->isWidgetType())
        return false;
    // A window of its own (a QDialog) handles Esc itself: it closes, as its Cancel.
    if (qobject_cast<QDialog *>(static_cast<QWidget *>(watched)->window()))
        return false;
    // A dialog that answers the back action itself (closing it) comes first.
    if (ModalLayer *layer = ModalLayer::topmost(); layer && !layer->backGoesToChain()) {
        layer->backPressed();
        return true;
    }
    // The handlers may finish much later, so the event is consumed now, even if none of them takes
    // the action.
    trigger();
    return true;
}

} // namespace varnok::ui
