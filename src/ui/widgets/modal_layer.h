#pragma once

#include "app/one_shot.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <optional>

namespace varnok::ui {

// A modal layer inside the window: a dark barrier over everything and a card
// in its centre. Clicks behind it are blocked and the keyboard focus stays in
// it. It ends with an answer: yes, no, or none (dismissed).
class ModalLayer : public QWidget {
    Q_OBJECT
public:
    // Takes `card`; `dismissible`: a click on the barrier or the back action closes it without answer.
    ModalLayer(QWidget *context, QWidget *card, bool dismissible);
    ~ModalLayer() override;

    // The newest open layer, if any.
    static ModalLayer *topmost();
    static int openCount();

    QWidget *card() const { return m_card; }
    bool isDismissible() const { return m_dismissible; }
    // The back action goes to the handler chain instead of closing this layer.
    void setBackGoesToChain(bool on) { m_backGoesToChain = on; }
    bool backGoesToChain() const { return m_backGoesToChain; }
    void backPressed();

    // Ends the layer with an answer (none = dismissed) and removes it.
    void finish(std::optional<bool> answer);
    // Ends it without answer: how callers close a progress overlay.
    void dismiss() { finish(std::nullopt); }
    bool isFinished() const { return m_finished; }
    // Completes when the layer ends (also when it is destroyed unanswered).
    QCoro::Task<std::optional<bool>> result();
    OneShot<int>::Awaiter answer() const { return m_answerShot.wait(); }

signals:
    // -1 none, 0 no, 1 yes
    void finished(int answer);

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void keepFocusInside(QWidget *now);

    QWidget *m_card;
    bool m_dismissible;
    bool m_backGoesToChain = false;
    bool m_finished = false;
    int m_answer = -1;
    OneShot<int> m_answerShot;
};

} // namespace varnok::ui
