#pragma once

#include <QElapsedTimer>
#include <QStyledItemDelegate>

namespace varnok {
struct DownloadItem;
}

namespace varnok::ui {

// Paints one download task: the state icon, the name (two lines at most) with
// the size at its right, and a shaded box with the speed, the remaining time
// and the progress bar. Editing a row only opens its name, read-only, so that
// it can be selected and copied.
class DownloadTaskDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    explicit DownloadTaskDelegate(QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void setEditorData(QWidget *editor, const QModelIndex &index) const override;
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override;
    void updateEditorGeometry(QWidget *editor, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The icon of a task's state, first match wins: finished, paused, waiting, error, anything else.
    static QString stateIcon(const DownloadItem &task);
    // Width the rows are laid out for (the view's viewport).
    void setRowWidth(int width) { m_rowWidth = width; }

private:
    struct Layout;
    Layout layoutFor(const QRect &rect, const DownloadItem &task) const;

    QElapsedTimer m_clock; // drives the bars that move without a value
    int m_rowWidth = 600;
};

} // namespace varnok::ui
