#pragma once

#include <QElapsedTimer>
#include <QFont>
#include <QPointer>
#include <QStyledItemDelegate>

namespace varnok {
class PathItem;
}

namespace varnok::ui {

class ThumbnailLoader;

// Paints one remote entry: the leading icon or thumbnail with the transfer
// ring over it, the name, the date on the left and the size or child count
// on the right, a check box in multi-select mode and the selection tint.
class PathItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    static constexpr int rowHeight = 64;
    static constexpr int leadingWidth = 45;

    PathItemDelegate(ThumbnailLoader *thumbnails, QObject *parent = nullptr);

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override;
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override;

    // The icon name of a file's kind (folders: "folder_open").
    static QString iconFor(const PathItem &item);
    // The right-hand subtitle: "<n>个子项" for folders, the size for files.
    static QString sizeText(const PathItem &item);
    // Where the check box of a row is painted, for clicks on it.
    static QRect checkBoxRect(const QRect &row);

private:
    void paintLeading(QPainter *painter, const QRect &box, const PathItem &item) const;
    void paintRing(QPainter *painter, const QRect &box, const PathItem &item) const;

    QPointer<ThumbnailLoader> m_thumbnails;
    QElapsedTimer m_clock; // turns the rings without a value
    QFont m_titleFont;
    QFont m_subtitleFont;
};

} // namespace varnok::ui
