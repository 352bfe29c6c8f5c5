/*
 * Ties the task model to its delegate and turns mouse and keyboard input on a row into signals or
 * clipboard text. Data changes and model resets both end in syncAnimation, which starts or stops
 * one timer that repaints the viewport. That timer depends on two things, the list being visible
 * and a task moving without a value, so showing and hiding the list also touch it. Row heights
 * depend on the width given to the delegate, so a resize or a data change schedules a new layout.
 */
#include "components/download_task_list.h"

#include "components/download_task_delegate.h"
#include "components/download_task_model.h"
#include "app/as_theme.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QScrollBar>
#include <QTimer>

namespace varnok::ui {

DownloadTaskList::DownloadTaskList(DownloadTaskModel *model, QWidget *parent)
    : QListView(parent), m_model(model), m_delegate(new DownloadTaskDelegate(this)), m_animation(new QTimer(this))
{
    setObjectName(QStringLiteral("downloadTaskList"));
    setModel(model);
    setItemDelegate(m_delegate);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::EditKeyPressed);
    setResizeMode(QListView::Adjust);
    setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    verticalScrollBar()->setSingleStep(24);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setMouseTracking(true);
    setFrameShape(QFrame::NoFrame);
    viewport()->setAutoFillBackground(false);
    setStyleSheet(QStringLiteral("QListView { background: transparent; }"
                                 "QScrollBar:vertical { width: 10px; background: transparent; margin: 6px 2px; }"
                                 "QScrollBar::handle:vertical { background: %1; border-radius: 3px; min-height: 36px; }"
                                 "QScrollBar::handle:vertical:hover { background: %2; }"
                                 "QScrollBar::add-line:vertical, QScrollBar::sub-line:vertical { height: 0; }"
                                 "QScrollBar::add-page:vertical, QScrollBar::sub-page:vertical { background: none; }")
                      .arg(AsTheme::light().disabled.name(), AsTheme::light().grey.name()));
    // 40 ms gives about 25 repaints a second. The tick carries no position; it just asks the
    // viewport to paint again.
    m_animation->setInterval(40);
    connect(m_animation, &QTimer::timeout, viewport(), qOverload<>(&QWidget::update));
    // A reset does not pass through dataChanged, so it needs its own way to syncAnimation.
    connect(model, &QAbstractItemModel::modelReset, this, &DownloadTaskList::syncAnimation);
}

void DownloadTaskList::contextMenuEvent(QContextMenuEvent *event)
{
    int row = -1;
    QPoint at = event->globalPos();
    if (event->reason() == QContextMenuEvent::Mouse) {
        // A click below the last row gives an invalid index, whose row is -1, and the check
        // further down then opens no menu.
        row = indexAt(event->pos()).row();
    } else if (currentIndex().isValid()) {
        // From the keyboard: beside the current row.
        row = currentIndex().row();
        const QRect rect = visualRect(currentIndex());
        at = viewport()->mapToGlobal(QPoint(rect.left() + rect.width() / 3, rect.center().y()));
    }
    if (row < 0)
        return;
    // The row becomes current before the signal goes out, so a slot that reads currentIndex sees
    // the row of the menu.
    setCurrentIndex(m_model->index(row));
    emit menuRequested(row, at);
    event->accept();
}

void DownloadTaskList::keyPressEvent(QKeyEvent *event)
{
    const QModelIndex current = currentIndex();
    // While a name is open in the editor, both keys go to the base class, so Delete there does not
    // ask for the task's removal.
    if (current.isValid() && state() != QAbstractItemView::EditingState) {
        if (event->key() == Qt::Key_Delete) {
            emit deleteRequested(current.row());
            event->accept();
            return;
        }
        if (event->matches(QKeySequence::Copy)) {
            QApplication::clipboard()->setText(current.data(Qt::DisplayRole).toString());
            event->accept();
            return;
        }
    }
    QListView::keyPressEvent(event);
}

void DownloadTaskList::resizeEvent(QResizeEvent *event)
{
    // The delegate must know the new width before the rows are measured again, or names would be
    // wrapped for the old one.
    m_delegate->setRowWidth(viewport()->width());
    QListView::resizeEvent(event);
    scheduleDelayedItemsLayout();
}

void DownloadTaskList::showEvent(QShowEvent *event)
{
    QListView::showEvent(event);
    syncAnimation();
}

void DownloadTaskList::hideEvent(QHideEvent *event)
{
    QListView::hideEvent(event);
    // Stopped directly, without looking at the tasks; the next showEvent decides anew.
    m_animation->stop();
}

void DownloadTaskList::dataChanged(const QModelIndex &topLeft, const QModelIndex &bottomRight, const QList<int> &roles)
{
    QListView::dataChanged(topLeft, bottomRight, roles);
    // A longer name may take a second line.
    scheduleDelayedItemsLayout();
    syncAnimation();
}

// Reads rows until the first one that moves: with three tasks of which the second moves, rows 0
// and 1 are read. An empty model leaves the timer stopped.
void DownloadTaskList::syncAnimation()
{
    bool moving = false;
    for (int row = 0; row < m_model->rowCount() && !moving; ++row) {
        const auto &t = m_model->taskAt(row);
        moving = t.withProgressBar() && t.indeterminate();
    }
    if (moving && isVisible())
        m_animation->start();
    else
        m_animation->stop();
}

} // namespace varnok::ui
