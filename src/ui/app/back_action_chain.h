#pragma once

#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>

#include <functional>

namespace varnok::ui {

// The back action (Esc, Alt+Left, the mouse's back button): a list of
// handlers called newest first. Each is told whether an earlier one already
// took the action and answers whether it takes it. When none does, the
// default action runs (pop the page, or end the application on the last one).
class BackActionChain : public QObject {
    Q_OBJECT
public:
    using Handler = std::function<QCoro::Task<bool>(bool alreadyTaken)>;

    explicit BackActionChain(QObject *parent = nullptr);
    ~BackActionChain() override;

    // The handler stays until removed or until `owner` is destroyed.
    int add(QObject *owner, Handler handler);
    void remove(int id);
    int count() const;

    // Runs the handlers; true when one took the action.
    QCoro::Task<bool> dispatch();
    // A back action from the user: dispatch, then the default action unless taken.
    void trigger();
    void setDefaultAction(std::function<void()> action) { m_defaultAction = std::move(action); }

    // Turns the keys and the mouse button into back actions.
    void watchInput();

signals:
    // After each triggered back action, with whether a handler took it.
    void handled(bool taken);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QCoro::Task<> run();

    struct Entry {
        int id;
        QPointer<QObject> owner;
        Handler handler;
    };
    QList<Entry> m_entries;
    int m_nextId = 1;
    std::function<void()> m_defaultAction;
    bool m_watching = false;
};

} // namespace varnok::ui
