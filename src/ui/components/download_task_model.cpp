/*
 * Holds the downloader's tasks as a flat list and tells views as little as possible when a new
 * list arrives. setTasks compares the gids in order and then stays silent, reports changed rows or
 * resets. The highlighted row is stored as an index but carried over a reset by gid.
 */
#include "components/download_task_model.h"

#include <algorithm>

namespace varnok::ui {

DownloadTaskModel::DownloadTaskModel(QObject *parent) : QAbstractListModel(parent)
{
}

int DownloadTaskModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : int(m_tasks.size());
}

QVariant DownloadTaskModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() >= m_tasks.size())
        return {};
    const DownloadItem &t = m_tasks.at(index.row());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
    case Qt::ToolTipRole:
        return t.name;
    case GidRole:
        return t.gid;
    default:
        return {};
    }
}

Qt::ItemFlags DownloadTaskModel::flags(const QModelIndex &index) const
{
    // "Editable" only opens the read-only name, so that it can be selected and copied.
    return QAbstractListModel::flags(index) | Qt::ItemIsEditable;
}

int DownloadTaskModel::rowOf(const QString &gid) const
{
    for (int i = 0; i < m_tasks.size(); ++i)
        if (m_tasks.at(i).gid == gid)
            return i;
    return -1;
}

void DownloadTaskModel::setTasks(const QList<DownloadItem> &tasks)
{
    // The size test comes first because std::equal reads as many items from m_tasks as the new
    // list has. Going from gids a, b to a, b keeps the rows; going to b, a resets.
    const bool sameRows = tasks.size() == m_tasks.size()
        && std::equal(tasks.cbegin(), tasks.cend(), m_tasks.cbegin(),
                      [](const DownloadItem &a, const DownloadItem &b) { return a.gid == b.gid; });
    if (sameRows) {
        if (tasks == m_tasks)
            return;
        m_tasks = tasks;
        if (!m_tasks.isEmpty())
            emit dataChanged(index(0), index(int(m_tasks.size()) - 1));
        return;
    }
    // The gid is taken before the old list goes. With a highlighted at row 0 and a new list b, a,
    // the highlight moves to row 1; if a is gone, it becomes -1.
    const QString highlightedGid = m_highlighted >= 0 && m_highlighted < m_tasks.size() ? m_tasks.at(m_highlighted).gid : QString();
    beginResetModel();
    m_tasks = tasks;
    m_highlighted = highlightedGid.isEmpty() ? -1 : rowOf(highlightedGid);
    endResetModel();
}

void DownloadTaskModel::setHighlightedRow(int row)
{
    const int old = m_highlighted;
    m_highlighted = row >= 0 && row < m_tasks.size() ? row : -1;
    if (old == m_highlighted)
        return;
    // Both the row that loses the highlight and the one that gains it need a repaint; -1 on either
    // side is skipped.
    for (int r : {old, m_highlighted})
        if (r >= 0 && r < m_tasks.size())
            emit dataChanged(index(r), index(r));
}

} // namespace varnok::ui
