/*
 * Shows one card per server in a carousel, with a row of tabs above it, and keeps both in step
 * with dbServerManager. Published lists go through sync(), which reuses the pages of servers it
 * already knows, and a selection made elsewhere comes in through followSelection(). A slide or a
 * tab click goes the other way, through onPageChanged(). Each direction first compares the index,
 * so the two do not set each other off in a loop. Pages are found by the address of their Server
 * record, and m_servers holds the shared pointers that keep those addresses valid.
 */
#include "dashboard/arm_servers_brief_list.h"

#include "dashboard/arm_server_brief_card.h"
#include "dashboard/paged_carousel.h"
#include "dashboard/server_tab.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "services/local_db/server.h"
#include "utilities/logger.h"

#include <QDateTime>
#include <QHBoxLayout>
#include <QTimer>

#include <algorithm>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {
constexpr int kMaxCardWidth = 1000;
constexpr int kMaxCardHeight = 660;

// A page: the card centred across, never larger than reads well.
class CardPage : public QWidget {
public:
    explicit CardPage(ArmServerBriefCard *card) : m_card(card)
    {
        // The page becomes the card's parent, so deleting the page deletes the card with it.
        card->setParent(this);
    }
    ArmServerBriefCard *card() const { return m_card; }

protected:
    void resizeEvent(QResizeEvent *) override
    {
        // A page 1200 wide gives min(1160, 1000) = 1000 and a left edge of 100; one 800 wide gives
        // 760 and an edge of 20.
        const int w = std::min(width() - 40, kMaxCardWidth);
        const int h = std::min(height() - 16, kMaxCardHeight);
        // Just below the tabs; spare height stays at the bottom.
        m_card->setGeometry((width() - w) / 2, 8, w, h);
    }

private:
    ArmServerBriefCard *m_card;
};
} // namespace

ArmServersBriefList::ArmServersBriefList(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("serversBriefList"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 8, 0, 0);
    column->setSpacing(6);
    m_tabRow = new QWidget;
    m_tabRow->setObjectName(QStringLiteral("serverTabs"));
    m_tabLayout = new QHBoxLayout(m_tabRow);
    m_tabLayout->setContentsMargins(0, 0, 0, 0);
    m_tabLayout->setSpacing(8);
    column->addWidget(m_tabRow, 0, Qt::AlignHCenter);
    m_carousel = new PagedCarousel;
    m_carousel->setObjectName(QStringLiteral("serverCarousel"));
    column->addWidget(m_carousel, 1);
    connect(m_carousel, &PagedCarousel::pageChanged, this, &ArmServersBriefList::onPageChanged);
    // The manager must exist before this widget is made: it is used here and in sync() without a
    // check.
    connect(&*dbServerManager, &DbServerManager::stateChanged, this, &ArmServersBriefList::sync);
    connect(&*dbServerManager, &DbServerManager::selectedIndexChanged, this, &ArmServersBriefList::followSelection);
    // A server without a page yet gives a null page and is passed over; its card will read the
    // state when sync() builds it.
    connect(&*dbServerManager, &DbServerManager::connectionStateChanged, this, [this](const std::shared_ptr<Server> &server) {
        if (QWidget *page = m_pages.value(server.get()))
            static_cast<CardPage *>(page)->card()->refresh();
    });
    // The signals report only later changes, so the list as it stands now is taken over by hand.
    sync();
}

// Follows the order of the servers, not of the hash. It relies on sync() leaving a page for each
// entry of m_servers.
QList<ArmServerBriefCard *> ArmServersBriefList::cards() const
{
    QList<ArmServerBriefCard *> out;
    for (const auto &server : m_servers)
        out << static_cast<CardPage *>(m_pages.value(server.get()))->card();
    return out;
}

void ArmServersBriefList::sync()
{
    const ServerList &state = dbServerManager->state();
    // Compares the pointers, not the contents: the same record objects in the same order. Names
    // may still have changed inside them, which is why the tabs are checked even on this short
    // path.
    const bool sameRecords = state.size() == m_servers.size()
        && std::equal(state.cbegin(), state.cend(), m_servers.cbegin(), [](const auto &a, const auto &b) { return a == b; });
    if (sameRecords) {
        // The same records republished: the cards show their new figures, nothing is rebuilt.
        for (const auto &server : state)
            static_cast<CardPage *>(m_pages.value(server.get()))->card()->refresh();
        rebuildTabs();
        return;
    }
    QHash<const Server *, QWidget *> kept;
    QList<QWidget *> pages;
    for (const auto &server : state) {
        // Taking the page out of m_pages leaves there only the pages of servers that are gone,
        // ready for the loop below. A server that merely moved keeps its card.
        QWidget *page = m_pages.take(server.get());
        if (!page) {
            auto *card = new ArmServerBriefCard(server);
            // New cards are watched only until the first live paint has been reported by
            // eventFilter().
            if (!m_liveTold)
                card->installEventFilter(this);
            page = new CardPage(card);
        } else
            static_cast<CardPage *>(page)->card()->refresh();
        kept.insert(server.get(), page);
        pages << page;
    }
    // Cards of servers no longer listed go with their timers.
    for (QWidget *gone : std::as_const(m_pages))
        gone->deleteLater();
    m_pages = kept;
    m_servers = QList<std::shared_ptr<Server>>(state.cbegin(), state.cend());
    m_carousel->setPages(pages);
    // Read back after setPages(), since the index that was current before may not fit the new
    // pages. The tabs are marked from this value.
    m_page = m_carousel->currentIndex();
    rebuildTabs();
}

void ArmServersBriefList::followSelection(int index)
{
    // The holder's selection is what the carousel shows; a slide already on its way there runs on.
    if (index < 0 || index >= m_servers.size() || index == m_carousel->currentIndex())
        return;
    m_carousel->animateToPage(index);
}

// Tabs are remade only when the list of names differs, so an ordinary republish just updates which
// one is marked.
void ArmServersBriefList::rebuildTabs()
{
    QStringList names;
    for (const auto &server : m_servers)
        names << server->name.value_or(QString());
    if (names != m_tabNames) {
        m_tabNames = names;
        qDeleteAll(m_tabs);
        m_tabs.clear();
        for (int i = 0; i < names.size(); ++i) {
            auto *tab = new ServerTab(names[i]);
            tab->setObjectName(QStringLiteral("serverTab%1").arg(i));
            // The click moves only the carousel. The mark and the manager's selection follow from
            // the pageChanged signal, as they do for a slide by hand.
            connect(tab, &QAbstractButton::clicked, this, [this, i] { m_carousel->animateToPage(i); });
            m_tabLayout->addWidget(tab);
            m_tabs << tab;
        }
    }
    // With one server or none there is nothing to choose between.
    m_tabRow->setVisible(m_servers.size() > 1);
    for (int i = 0; i < m_tabs.size(); ++i)
        m_tabs[i]->setCurrent(i == m_page);
}

void ArmServersBriefList::onPageChanged(int index)
{
    m_page = index;
    for (int i = 0; i < m_tabs.size(); ++i)
        m_tabs[i]->setCurrent(i == index);
    // The user's choice goes to the holder; what it publishes back leaves the slide running.
    if (dbServerManager->selectedIndex() != index)
        dbServerManager->setSelectedIndex(index);
}

void ArmServersBriefList::fitCarousel()
{
    // The carousel takes 90 % of the window's height, or what is left below the tabs.
    const int wanted = int(window()->height() * 0.9);
    // The 14 is the layout's top margin of 8 plus its spacing of 6; without tabs only the margin
    // counts. At a window height of 1000, a height of 800 and tabs of 32, wanted is 900 and room
    // 754, so the carousel gets 754. It never goes below 200.
    const int room = height() - (m_tabRow->isVisible() ? m_tabRow->sizeHint().height() + 14 : 8);
    m_carousel->setFixedHeight(std::max(200, std::min(wanted, room)));
}

bool ArmServersBriefList::eventFilter(QObject *watched, QEvent *event)
{
    // Told once: how long after start the first card showed figures of its server.
    if (event->type() == QEvent::Paint && !m_liveTold) {
        auto *card = qobject_cast<ArmServerBriefCard *>(watched);
        if (card && isHeardFrom(dbServerManager->connectionState(*card->server()))) {
            m_liveTold = true;
            for (QWidget *page : std::as_const(m_pages))
                static_cast<CardPage *>(page)->card()->removeEventFilter(this);
            // The filter sees the paint event before the card does. The zero timer puts the time
            // reading off until control is back in the event loop, after this paint.
            QTimer::singleShot(0, this, [] {
                if (appStartAt.isSet() && logger.isSet())
                    logger->i(QStringLiteral("dashboard live %1 ms after start").arg(QDateTime::currentMSecsSinceEpoch() - *appStartAt));
            });
        }
    }
    // The event is only observed; passing it on to the base class lets the card paint as usual.
    return QWidget::eventFilter(watched, event);
}

void ArmServersBriefList::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitCarousel();
}

} // namespace varnok::ui
