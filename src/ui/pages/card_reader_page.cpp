/*
 * Turns the stick maps of the selected server into a scrollable list of cards, or shows a
 * placeholder when there are none. A state change of the server manager leads to refresh, which
 * compares the server and its sticks with the copies kept from last time and rebuilds the rows
 * only on a difference. A card's button passes its row index to openStick, which looks the stick
 * up in the same kept list and hands a network path to FolderOpener. The kept list and the rows
 * therefore have to change together.
 */
#include "pages/card_reader_page.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "app/router.h"
#include "components/mounted_folder_notice.h"
#include "components/placeholder_panel.h"
#include "models/db_server_manager.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/local_db/user.h"
#include "services/portal/host_figures.h"
#include "services/ssh/host_keys.h"
#include "utilities/async.h"
#include "utilities/display_name.h"
#include "services/folder_opener.h"
#include "services/folder_shortcuts.h"
#include "utilities/formatter.h"
#include "utilities/logger.h"
#include "widgets/buttons.h"
#include "widgets/image_background.h"
#include "widgets/rounded_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

// A missing key or a value that is not a map gives an empty map, so the readers below need no
// checks of their own.
QVariantMap diskInfo(const QVariantMap &stick)
{
    return stick.value(QStringLiteral("disk_info")).toMap();
}

QLabel *textLabel(const QString &objectName, int pixelSize, const QColor &color, int weight = 400)
{
    auto *label = new QLabel;
    label->setObjectName(objectName);
    // Stick labels and folders come from the server: shown as typed, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(AsTheme::light().font(pixelSize, weight));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color);
    label->setPalette(p);
    return label;
}

} // namespace

QString CardReaderPage::labelOf(const QVariantMap &stick)
{
    // The key has to match the reported data letter for letter; with another spelling the lookup
    // finds nothing and the stick gets the fixed name.
    const QString label = diskInfo(stick).value(QStringLiteral("lable")).toString();
    return label.isEmpty() ? QStringLiteral("移动设备") : label;
}

QString CardReaderPage::folderOf(const QVariantMap &stick)
{
    return diskInfo(stick).value(QStringLiteral("fs_path")).toString();
}

std::optional<qint64> CardReaderPage::sizeOf(const QVariantMap &stick)
{
    bool ok = false;
    const qint64 size = diskInfo(stick).value(QStringLiteral("size")).toLongLong(&ok);
    // A missing, non-numeric, zero or negative size counts as unknown, and stickRow then leaves
    // the capacity label out.
    if (!ok || size <= 0)
        return std::nullopt;
    return size;
}

CardReaderPage::CardReaderPage(DbServerManager &servers, LocalStore &store, QWidget *parent)
    : QWidget(parent), m_servers(servers), m_store(store)
{
    setObjectName(QStringLiteral("cardReaderPage"));
    const AsTheme &theme = AsTheme::light();
    auto *background = ImageBackground::fill(this, QStringLiteral("assets/images/bg.png"));
    auto *column = new QVBoxLayout(background);
    column->setContentsMargins(28, 18, 28, 24);
    column->setSpacing(16);

    auto *header = new QHBoxLayout;
    header->setSpacing(10);
    auto *back = Buttons::icon(QStringLiteral("arrow_back"), theme.onDark, 24);
    back->setObjectName(QStringLiteral("cardReaderBack"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        // When pop returns false the page goes to /home instead; with no router found a click does
        // nothing.
        if (Router *router = Router::of(this); router && !router->pop())
            router->go(QStringLiteral("/home"));
    });
    m_title = textLabel(QStringLiteral("cardReaderTitle"), 22, theme.onDark, 600);
    m_serverName = textLabel(QStringLiteral("cardReaderServer"), 15, AsTheme::withAlpha(theme.onDark, 200));
    header->addWidget(back);
    header->addWidget(m_title);
    header->addSpacing(8);
    header->addWidget(m_serverName, 1, Qt::AlignBottom);
    column->addLayout(header);

    m_list = new QWidget;
    m_list->setObjectName(QStringLiteral("usbStickList"));
    m_rows = new QVBoxLayout(m_list);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(12);
    auto *scroll = new QScrollArea;
    scroll->setWidget(m_list);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setStyleSheet(QStringLiteral("QScrollArea, QScrollArea > QWidget > QWidget { background: transparent; }"));
    column->addWidget(scroll, 1);
    m_scroll = scroll;

    m_empty = new PlaceholderPanel(QStringLiteral("usb"), LOCALE_KEY("usb-sticks"), LOCALE_KEY("no-usb-stick"));
    m_empty->setObjectName(QStringLiteral("noUsbStick"));
    column->addWidget(m_empty, 1);

    // The cards hold text translated when they were built, such as the open button's, so a new
    // language needs new rows even for the same sticks.
    onLocaleChange(this, [this] {
        m_title->setText(localized("usb-sticks"));
        rebuildRows();
    });
    connect(&m_servers, &DbServerManager::stateChanged, this, &CardReaderPage::refresh);
    refresh();
}

void CardReaderPage::refresh()
{
    const std::shared_ptr<Server> server = m_servers.selectedServer();
    const QList<QVariantMap> sticks = server ? m_servers.figuresOf(*server).usbSticks : QList<QVariantMap>{};
    // Set before the comparison below, so a renamed server shows its new name without a rebuild.
    m_serverName->setText(server ? FolderShortcuts::serverName(*server) : QString());
    // The pointers are compared, not the servers' contents. Without m_built, a first call with no
    // server and no sticks would match the initial members and return before the visibility of
    // list and placeholder was settled.
    if (m_built && server == m_server && sticks == m_sticks)
        return;
    m_built = true;
    m_server = server;
    m_sticks = sticks;
    rebuildRows();
}

void CardReaderPage::rebuildRows()
{
    // takeAt gives up the layout item but leaves its widget alone, so both are deleted here. The
    // closing stretch has no widget, and deleting null does nothing.
    while (QLayoutItem *item = m_rows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (int i = 0; i < m_sticks.size(); ++i)
        m_rows->addWidget(stickRow(i, m_sticks[i]));
    m_rows->addStretch(1);
    // Both have stretch 1 in the column and exactly one is shown, so that one gets the height
    // below the header.
    m_scroll->setVisible(!m_sticks.isEmpty());
    m_empty->setVisible(m_sticks.isEmpty());
}

QWidget *CardReaderPage::stickRow(int index, const QVariantMap &stick)
{
    const AsTheme &theme = AsTheme::light();
    auto *card = new RoundedCard(18, theme.cardSurface);
    card->setObjectName(QStringLiteral("usbStick%1").arg(index));
    card->setMinimumHeight(84);
    auto *row = new QHBoxLayout(card);
    row->setContentsMargins(20, 14, 20, 14);
    row->setSpacing(16);
    auto *icon = new QLabel;
    icon->setPixmap(Assets::iconPixmap(QStringLiteral("usb"), theme.accent, 36));
    row->addWidget(icon);

    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *name = textLabel(QStringLiteral("usbStickLabel"), 17, theme.textColor, 600);
    name->setText(displayName(labelOf(stick)));
    auto *folder = textLabel(QStringLiteral("usbStickFolder"), 13, theme.muted);
    folder->setText(folderOf(stick));
    folder->setTextInteractionFlags(Qt::TextSelectableByMouse);
    texts->addWidget(name);
    texts->addWidget(folder);
    row->addLayout(texts, 1);

    if (const auto size = sizeOf(stick)) {
        auto *capacity = textLabel(QStringLiteral("usbStickSize"), 14, theme.muted);
        capacity->setText(Formatter::formatBytes(*size, 1));
        row->addWidget(capacity);
    }
    auto *open = Buttons::filled(localized("open"), theme.accent);
    open->setObjectName(QStringLiteral("usbStickOpen"));
    open->setEnabled(!folderOf(stick).isEmpty());
    // Capturing the index is enough because refresh rebuilds the cards whenever it replaces
    // m_sticks; a change to the list without a rebuild would make a button open the wrong stick.
    connect(open, &QPushButton::clicked, this, [this, index] { startDetached(openStick(index)); });
    row->addWidget(open);
    return card;
}

// Copies what it needs out of the page before it first suspends, since the rows can be rebuilt or
// the page deleted while the folder opens. After that the page is reached only through self, which
// turns null with it.
QCoro::Task<> CardReaderPage::openStick(int index)
{
    QPointer<CardReaderPage> self(this);
    const std::shared_ptr<Server> server = m_server;
    if (!server || index < 0 || index >= m_sticks.size())
        co_return;
    const QVariantMap stick = m_sticks[index];
    QString userInPath;
    try {
        userInPath = FolderShortcuts::userInPath(m_servers.user()->supabaseId);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on opening a USB stick"), e);
        co_return;
    }
    const QString path = FolderOpener::networkPathOf(*server, userInPath, folderOf(stick));
    // For a server named A and a stick labelled B this gives A【B】.
    const QString label = FolderShortcuts::serverName(*server) + QStringLiteral("【") + labelOf(stick) + QStringLiteral("】");
    // Runs when FolderOpener asks for the account. The captured pointer keeps the server alive,
    // but the store is held by address and must outlive the opening.
    FolderOpener::AccountLoader account = [server, store = &m_store]() { return store->load(server->localAcct); };
    FolderOpener::OutcomeHandler onOutcome = [self](const FolderOpener::Outcome &outcome) {
        if (self && outcome.kind == FolderOpener::Outcome::Kind::openerMissing)
            MountedFolderNotice::show(self, outcome.point);
    };
    const std::optional<QString> alias =
        server->supabaseId ? std::optional<QString>(HostKeys::aliasFor(*server->supabaseId)) : std::nullopt;
    // The arguments are locals of this coroutine, so they stay alive in its frame until the
    // awaited opening is done.
    QCoro::Task<> opened = FolderOpener::openNetworkFolder(label, path, account, onOutcome, alias);
    co_await std::move(opened);
}

} // namespace varnok::ui
