#pragma once

#include <QScrollArea>
#include <QStringList>

#include <functional>

class QHBoxLayout;

namespace varnok::ui {

// The clickable path of a folder below a root: the root under its display
// name, then one crumb per folder. A crumb reports its whole path. Scrolls
// to the end on start; the mouse wheel scrolls it sideways.
class BreadCrumbBar : public QScrollArea {
    Q_OBJECT
public:
    using OnTap = std::function<void(const QString &path)>;

    BreadCrumbBar(const QString &root, const QString &current, OnTap onTap, QWidget *parent = nullptr);

    // The root, then the non-empty pieces of the current path after it.
    static QStringList crumbsFor(const QString &root, const QString &current);
    // The localised name of a root ("/" when it is none of the user's roots).
    static QString rootDisplayName(const QString &root, const QString &userId);
    // The path that crumb `i` reports.
    static QString pathOf(const QStringList &crumbs, int i);

    const QStringList &crumbs() const { return m_crumbs; }
    QString displayedRoot() const { return m_rootDisplayName; }

protected:
    void wheelEvent(QWheelEvent *event) override;

private:
    void rebuild();
    void animateTo(int value);

    QString m_root;
    QString m_current;
    QString m_rootDisplayName = QStringLiteral("/");
    QStringList m_crumbs;
    OnTap m_onTap;
    QHBoxLayout *m_row;
};

} // namespace varnok::ui
