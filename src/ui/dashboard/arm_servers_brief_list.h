#pragma once

#include <QHash>
#include <QList>
#include <QWidget>

#include <memory>

class QHBoxLayout;

namespace varnok {
class Server;
}

namespace varnok::ui {

class ArmServerBriefCard;
class PagedCarousel;
class ServerTab;

// The server cards in a carousel, with a row of tabs (one per server) when
// there is more than one. Paging sets the server manager's selectedIndex.
// Cards are kept per server record, so a publish only refreshes them.
class ArmServersBriefList : public QWidget {
    Q_OBJECT
public:
    explicit ArmServersBriefList(QWidget *parent = nullptr);

    int currentPage() const { return m_page; }
    PagedCarousel *carousel() const { return m_carousel; }
    QList<ArmServerBriefCard *> cards() const;
    QList<ServerTab *> tabs() const { return m_tabs; }
    // Reads the server manager's list.
    void sync();

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onPageChanged(int index);
    void followSelection(int index);
    void rebuildTabs();
    void fitCarousel();

    QWidget *m_tabRow;
    QHBoxLayout *m_tabLayout;
    QList<ServerTab *> m_tabs;
    QStringList m_tabNames;
    PagedCarousel *m_carousel;
    QList<std::shared_ptr<Server>> m_servers;
    QHash<const Server *, QWidget *> m_pages;
    int m_page = 0;
    bool m_liveTold = false;
};

} // namespace varnok::ui
