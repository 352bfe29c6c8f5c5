/*
 * Serves the owner's list to Qt views as one flat column, reading the shared list at each call
 * instead of keeping a copy. Removals made here announce themselves row by row, while a reorder or
 * growth done by the owner reaches the views only through a reset.
 */
#include "components/path_item_model.h"

namespace varnok::ui {

// A null list is replaced by an empty one, so the other methods use m_items without a check.
PathItemModel::PathItemModel(std::shared_ptr<PathItemList> items, QObject *parent)
    : QAbstractListModel(parent), m_items(items ? std::move(items) : std::make_shared<PathItemList>())
{
}

int PathItemModel::rowCount(const QModelIndex &parent) const
{
    // A flat list: a valid parent is a row, and rows have no children.
    return parent.isValid() ? 0 : int(m_items->size());
}

QVariant PathItemModel::data(const QModelIndex &index, int role) const
{
    const auto item = itemAt(index.row());
    if (!item)
        return {};
    switch (role) {
    case Qt::DisplayRole: // also what type-ahead matches
        return item->name.value_or(QString());
    case Qt::ToolTipRole:
    case PathRole:
        return item->path.value_or(QString());
    default:
        return {};
    }
}

Qt::ItemFlags PathItemModel::flags(const QModelIndex &index) const
{
    return index.isValid() ? Qt::ItemIsEnabled | Qt::ItemIsSelectable : Qt::NoItemFlags;
}

std::shared_ptr<PathItem> PathItemModel::itemAt(int row) const
{
    return row >= 0 && row < m_items->size() ? m_items->at(row) : nullptr;
}

int PathItemModel::rowOfPath(const QString &path) const
{
    for (int row = 0; row < m_items->size(); ++row)
        if (m_items->at(row)->path == path)
            return row;
    return -1;
}

void PathItemModel::redraw()
{
    if (!m_items->isEmpty())
        emit dataChanged(index(0), index(int(m_items->size()) - 1));
}

int PathItemModel::removeWhere(const std::function<bool(const PathItem &)> &predicate)
{
    int removed = 0;
    // Runs from the end, so a removal shifts only rows already tested. Taking rows 1 and 2 out of
    // four visits 3, 2, 1, 0 and announces two single-row removals.
    for (int row = int(m_items->size()) - 1; row >= 0; --row) {
        if (!predicate(*m_items->at(row)))
            continue;
        beginRemoveRows({}, row, row);
        m_items->removeAt(row);
        endRemoveRows();
        ++removed;
    }
    return removed;
}

void PathItemModel::setMultiSelect(bool on)
{
    if (m_multiSelect == on)
        return;
    m_multiSelect = on;
    redraw();
}

} // namespace varnok::ui
