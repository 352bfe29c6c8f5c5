#pragma once

#include "services/local_db/path_item.h"

#include <QAbstractListModel>

#include <functional>
#include <memory>

namespace varnok::ui {

// The rows of a remote listing over the very list its owner holds, so a row
// removed here is gone from the owner's list too. The items are shared with
// transfers that write their progress into them; redraw() repaints.
class PathItemModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { PathRole = Qt::UserRole + 1 };

    explicit PathItemModel(std::shared_ptr<PathItemList> items, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    const std::shared_ptr<PathItemList> &items() const { return m_items; }
    std::shared_ptr<PathItem> itemAt(int row) const;
    int rowOfPath(const QString &path) const;

    // Every row's data may have changed (progress, selection, a new name).
    void redraw();
    // The list was reordered or grew in place.
    void resetRows()
    {
        beginResetModel();
        endResetModel();
    }
    // Takes out the rows the predicate accepts; the count removed.
    int removeWhere(const std::function<bool(const PathItem &)> &predicate);

    bool isMultiSelect() const { return m_multiSelect; }
    void setMultiSelect(bool on);

private:
    std::shared_ptr<PathItemList> m_items;
    bool m_multiSelect = false;
};

} // namespace varnok::ui
