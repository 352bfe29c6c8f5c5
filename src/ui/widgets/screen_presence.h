#pragma once

#include <QObject>
#include <QPointer>

#include <functional>

class QWidget;
class QWindow;

namespace varnok::ui {

// Whether a widget can be seen at all: shown, and its window mapped and not
// minimised. Animations run only then; a widget that is not seen takes its
// end state at once and costs nothing while nothing changes.
class ScreenPresence : public QObject {
    Q_OBJECT
public:
    static bool isOnScreen(const QWidget *widget);
    // `changed` runs (on the event loop) when the window of `widget` is shown
    // or hidden from view: minimised, restored, unmapped, mapped again. Call
    // it again from showEvent: the window may be made or changed after the
    // widget. The watch lives as long as `widget`.
    static void watch(QWidget *widget, std::function<void()> changed);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    ScreenPresence(QWidget *owner, std::function<void()> changed);
    void attach(QWindow *window);

    std::function<void()> m_changed;
    QPointer<QWindow> m_window;
    bool m_pending = false;
};

} // namespace varnok::ui
