#pragma once

#include "services/portal/download_item.h"

#include <QAbstractListModel>
#include <QList>

namespace varnok::ui {

// The task list of the downloader page. An answer with the same tasks in the
// same order only changes the rows' data, so selection and scrolling stay.
class DownloadTaskModel : public QAbstractListModel {
    Q_OBJECT
public:
    enum Role { GidRole = Qt::UserRole + 1 };

    explicit DownloadTaskModel(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;

    void setTasks(const QList<DownloadItem> &tasks);
    const DownloadItem &taskAt(int row) const { return m_tasks.at(row); }
    int rowOf(const QString &gid) const;

    // The row of the open context menu (none: -1).
    int highlightedRow() const { return m_highlighted; }
    void setHighlightedRow(int row);

private:
    QList<DownloadItem> m_tasks;
    int m_highlighted = -1;
};

} // namespace varnok::ui
