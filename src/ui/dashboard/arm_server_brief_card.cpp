/*
 * Builds the card of one server once, then only updates its widgets from the Server record. The
 * constructor makes the left and right halves, and from then on refresh() is the single way new
 * data reaches the screen: it settles the connection state first, and the role, identity, network,
 * reach and figure steps read that stored state. The account arrives later through loadAccount(),
 * which ends in another refresh(). Restart and shutdown run as coroutines that wait for a confirm
 * dialog and then hand the server to dbServerManager. Sizes follow the card's width in
 * resizeEvent().
 */
#include "dashboard/arm_server_brief_card.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "components/host_key_prompt.h"
#include "dashboard/disk_ring.h"
#include "dashboard/fading_text.h"
#include "dashboard/folder_panel.h"
#include "dashboard/round_icon_button.h"
#include "dashboard/status_chip.h"
#include "dashboard/usage_gauge.h"
#include "durations.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "models/server_image.h"
#include "services/local_db/local_acct.h"
#include "services/local_db/local_store.h"
#include "services/local_db/server.h"
#include "services/portal/host_figures.h"
#include "utilities/async.h"
#include "utilities/display_name.h"
#include "utilities/formatter.h"
#include "utilities/logger.h"
#include "widgets/buttons.h"
#include "widgets/confirm_dialog.h"
#include "widgets/image_background.h"
#include "widgets/modal_layer.h"
#include "widgets/paint_bands.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPaintEvent>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

// The ring's diameter also sets the left column: its width is kRing + 10, or 260, and the
// Bluetooth text may take kRing - 60, or 190.
constexpr int kRing = 250;
constexpr int kGauge = 136;

// Draws the status dot for the given pixel ratio. At ratio 2 the pixmap holds 24 x 24 real pixels,
// but the painter still works in the 12 x 12 logical units.
QPixmap dotPixmap(const QColor &color, qreal ratio)
{
    constexpr int size = 12;
    QPixmap pixmap(QSize(size, size) * ratio);
    // Must be set before the painter is opened: it is what makes the coordinates below logical
    // rather than device pixels.
    pixmap.setDevicePixelRatio(ratio);
    pixmap.fill(Qt::transparent);
    QPainter p(&pixmap);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(color);
    // The circle is 10 units wide and starts at 1, which leaves a margin of one unit for the
    // smoothed edge.
    p.drawEllipse(QRectF(1, 1, size - 2, size - 2));
    return pixmap;
}

// The label is returned without a parent; the layout it is added to hands it to the widget that
// owns the layout. The same holds for textLabel().
QLabel *iconLabel(const QString &icon, const QColor &color, int size, const QString &objectName)
{
    auto *label = new QLabel;
    label->setObjectName(objectName);
    label->setPixmap(Assets::iconPixmap(icon, color, size));
    label->setFixedSize(size, size);
    return label;
}

QLabel *textLabel(const QFont &font, const QColor &color, const QString &objectName)
{
    auto *label = new QLabel;
    label->setObjectName(objectName);
    // The figures and names come from the server: shown as typed, never read as markup.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    return label;
}

// The second element of the JSON array text, "" for anything else.
QString bluetoothName(const std::optional<QString> &counterpart)
{
    // No value and an empty text both mean no name, so the parser is not run for them.
    if (!counterpart || counterpart->isEmpty())
        return {};
    // Text that is not a JSON array ends up as an empty array here, and at(1) on an array that is
    // too short gives an undefined value. Neither is a string or a number, so the result is an
    // empty name without a separate error path. For example ["a", "Speaker"] gives "Speaker",
    // ["a", 7] gives "7" and ["a"] gives "".
    const QJsonArray array = QJsonDocument::fromJson(counterpart->toUtf8()).array();
    const QJsonValue second = array.at(1);
    return second.isString() ? second.toString() : (second.isDouble() ? QString::number(second.toDouble()) : QString());
}

// Turns a missing field into an empty string, so callers test isEmpty() alone and need not tell
// "not set" from "set to nothing".
QString textOf(const std::optional<QString> &value)
{
    return value.value_or(QString());
}

} // namespace

// The halves must be built before anything refreshes, since refresh() writes to the labels, gauges
// and buttons through members that buildLeft() and buildRight() fill in.
ArmServerBriefCard::ArmServerBriefCard(std::shared_ptr<Server> server, QWidget *parent)
    : QWidget(parent), m_server(std::move(server))
{
    setObjectName(QStringLiteral("serverCard"));
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(22, 18, 22, 18);
    row->setSpacing(22);
    // Stretch 0 against 1: the left half keeps its fixed width and the right half takes the rest
    // of the card.
    row->addWidget(buildLeft(), 0);
    row->addWidget(buildRight(), 1);

    // The row captions, the tooltips, the memory label and the accept button get their words here
    // and nowhere else in this class. It ends in refresh() because the role, reach and duration
    // texts are localized too.
    onLocaleChange(this, [this] {
        // One entry for each addRow() call in buildRight(), in the same order, because m_rowLabels
        // is filled by those calls. The null entry is the temperature row, whose caption "CPU" is
        // not translated. A new row needs an entry here as well, or the loop reads past the array.
        const char *keys[] = {"up-for", "total-up", nullptr, "network-traffice"};
        for (int i = 0; i < m_rowLabels.size(); ++i)
            m_rowLabels[i]->setText(keys[i] ? localized(keys[i]) : QStringLiteral("CPU"));
        m_restart->setToolTip(localized("restart-server"));
        m_shutdown->setToolTip(localized("shutdown-server"));
        m_mem->setLabel(localized("ram"));
        m_acceptKey->setText(localized("accept-new-key"));
        refresh();
    });

    // The account is read apart from building the card.
    QTimer::singleShot(0, this, &ArmServerBriefCard::loadAccount);
    // Runs before the account is loaded, so the card first appears without a role and with both
    // power buttons disabled; loadAccount() refreshes again on a later turn of the event loop.
    refresh();
}

QWidget *ArmServerBriefCard::buildLeft()
{
    const AsTheme &theme = AsTheme::light();
    auto *left = new QWidget;
    auto *column = new QVBoxLayout(left);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    auto *roleRow = new QHBoxLayout;
    roleRow->setSpacing(6);
    m_roleIcon = new QLabel;
    m_roleIcon->setObjectName(QStringLiteral("roleIcon"));
    // A fixed size keeps the row's height steady while the icon is still empty, before the account
    // is known.
    m_roleIcon->setFixedSize(20, 20);
    m_roleText = textLabel(theme.font(12, 500), theme.accent, QStringLiteral("roleText"));
    roleRow->addWidget(m_roleIcon);
    roleRow->addWidget(m_roleText);
    roleRow->addStretch(1);
    column->addLayout(roleRow);

    m_ring = new DiskRing(kRing);
    m_ring->setObjectName(QStringLiteral("diskRing"));
    // The layout is installed on the ring itself, so the name, reach text, accept button and
    // picture are children of the ring and are shown inside it.
    auto *inside = new QVBoxLayout(m_ring);
    inside->setContentsMargins(26, 30, 26, 30);
    inside->setSpacing(6);
    auto *nameRow = new QHBoxLayout;
    nameRow->setSpacing(6);
    m_dot = new QLabel;
    m_dot->setObjectName(QStringLiteral("statusDot"));
    m_dot->setFixedSize(12, 12);
    m_name = textLabel(theme.font(20, 700), theme.textColor, QStringLiteral("serverName"));
    // This limit is also the width refreshIdentity() elides the name to; changing it here changes
    // both.
    m_name->setMaximumWidth(150);
    m_overlayIcon = iconLabel(QStringLiteral("globe"), theme.accent, 18, QStringLiteral("overlayIcon"));
    m_lanIcon = iconLabel(QStringLiteral("link"), theme.accent, 18, QStringLiteral("lanIcon"));
    nameRow->addStretch(1);
    nameRow->addWidget(m_dot);
    nameRow->addWidget(m_name);
    nameRow->addWidget(m_overlayIcon);
    nameRow->addWidget(m_lanIcon);
    nameRow->addStretch(1);
    inside->addStretch(1);
    inside->addLayout(nameRow);
    // How the server is reached, in words: the icons alone do not say "offline" or "reconnecting".
    m_reach = textLabel(theme.font(12, 600), theme.accent, QStringLiteral("reachText"));
    m_reach->setAlignment(Qt::AlignCenter);
    inside->addWidget(m_reach, 0, Qt::AlignHCenter);
    // Shown only while the server is not the one it was: the one step that takes its new key.
    m_acceptKey = Buttons::text(QString(), theme.danger, 12);
    m_acceptKey->setObjectName(QStringLiteral("acceptHostKey"));
    m_acceptKey->hide();
    // The click does not wait for the coroutine: startDetached() lets it go on by itself after the
    // handler has returned.
    connect(m_acceptKey, &QPushButton::clicked, this, [this] { startDetached(askAcceptNewHostKey(this, m_server)); });
    inside->addWidget(m_acceptKey, 0, Qt::AlignHCenter);
    // Stays empty until refreshIdentity() has chosen a picture. The slot keeps the picture's place
    // in the column when the widget is replaced.
    m_imageSlot = new QVBoxLayout;
    m_imageSlot->setContentsMargins(0, 0, 0, 0);
    inside->addLayout(m_imageSlot);
    inside->addStretch(1);
    column->addWidget(m_ring, 0, Qt::AlignHCenter);

    auto *diskRow = new QHBoxLayout;
    diskRow->setSpacing(5);
    m_free = textLabel(theme.font(14, 600), AsTheme::light().successDeep, QStringLiteral("freeSpace"));
    m_capacity = textLabel(theme.font(14, 500), AsTheme::light().muted, QStringLiteral("capacity"));
    diskRow->addStretch(1);
    diskRow->addWidget(iconLabel(QStringLiteral("trending_up"), AsTheme::light().successDeep, 18, QStringLiteral("freeIcon")));
    diskRow->addWidget(m_free);
    diskRow->addSpacing(14);
    diskRow->addWidget(iconLabel(QStringLiteral("apps"), AsTheme::light().muted, 16, QStringLiteral("capacityIcon")));
    diskRow->addWidget(m_capacity);
    diskRow->addStretch(1);
    column->addLayout(diskRow);
    column->addSpacing(4);

    auto *networkRow = new QHBoxLayout;
    networkRow->setSpacing(10);
    m_networkChip = new StatusChip(QStringLiteral("cable"));
    m_networkChip->setObjectName(QStringLiteral("networkChip"));
    m_networkText = textLabel(theme.font(13), theme.textColor, QStringLiteral("networkText"));
    m_wifiName = textLabel(theme.font(13), theme.textColor, QStringLiteral("wifiPlaceholder"));
    m_wifiName->setText(QStringLiteral("----"));
    m_wifiFading = new FadingText;
    m_wifiFading->setObjectName(QStringLiteral("wifiFading"));
    m_wifiFading->setFont(theme.font(13));
    networkRow->addWidget(m_networkChip);
    networkRow->addWidget(m_networkText);
    networkRow->addWidget(m_wifiName);
    networkRow->addWidget(m_wifiFading, 1);
    networkRow->addStretch(0);
    column->addLayout(networkRow);

    auto *bluetoothRow = new QHBoxLayout;
    bluetoothRow->setSpacing(10);
    m_bluetoothChip = new StatusChip(QStringLiteral("bluetooth"));
    m_bluetoothChip->setObjectName(QStringLiteral("bluetoothChip"));
    m_bluetoothText = textLabel(theme.font(12), AsTheme::light().muted, QStringLiteral("bluetoothText"));
    m_bluetoothText->setMaximumWidth(kRing - 60);
    bluetoothRow->addWidget(m_bluetoothChip);
    bluetoothRow->addWidget(m_bluetoothText, 1);
    column->addLayout(bluetoothRow);
    column->addStretch(1);
    left->setFixedWidth(kRing + 10);
    return left;
}

// Adds a caption and a value to the grid and returns the value label for the caller to keep. The
// caption starts without text and is appended to m_rowLabels, where the locale handler finds it by
// its position, so rows must be added in the order of the keys listed there.
QLabel *ArmServerBriefCard::addRow(QGridLayout *grid, int row, const QString &objectName)
{
    const AsTheme &theme = AsTheme::light();
    QLabel *label = textLabel(theme.font(13), AsTheme::light().muted, objectName + QStringLiteral("Label"));
    QLabel *value = textLabel(theme.font(14, 500), theme.textColor, objectName);
    value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    value->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Both cells are aligned to the top because the traffic value is two lines high; its caption
    // then stands beside the first line.
    grid->addWidget(label, row, 0, Qt::AlignLeft | Qt::AlignTop);
    grid->addWidget(value, row, 1, Qt::AlignRight | Qt::AlignTop);
    m_rowLabels << label;
    return value;
}

QWidget *ArmServerBriefCard::buildRight()
{
    const AsTheme &theme = AsTheme::light();
    auto *right = new QWidget;
    auto *column = new QVBoxLayout(right);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    // Kept in the layout while hidden, so the gauges do not jump when the server comes online.
    m_powerBar = new QWidget;
    m_powerBar->setObjectName(QStringLiteral("powerBar"));
    QSizePolicy keep = m_powerBar->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    m_powerBar->setSizePolicy(keep);
    auto *powerRow = new QHBoxLayout(m_powerBar);
    powerRow->setContentsMargins(0, 0, 0, 0);
    powerRow->setSpacing(12);
    m_restart = new RoundIconButton(QStringLiteral("restart"), theme.accent, 40);
    m_restart->setObjectName(QStringLiteral("restartButton"));
    m_shutdown = new RoundIconButton(QStringLiteral("power"), AsTheme::light().danger, 40);
    m_shutdown->setObjectName(QStringLiteral("shutdownButton"));
    powerRow->addStretch(1);
    powerRow->addWidget(m_restart);
    powerRow->addWidget(m_shutdown);
    column->addWidget(m_powerBar);
    // Both buttons only start the question. Nothing is sent to the server until the coroutine has
    // its answer.
    connect(m_restart, &QAbstractButton::clicked, this, [this] { startDetached(askRestart()); });
    connect(m_shutdown, &QAbstractButton::clicked, this, [this] { startDetached(askShutdown()); });

    auto *gauges = new QHBoxLayout;
    gauges->setSpacing(12);
    // Puts a gauge above its caption and records the caption in m_gaugeCaptions, so that
    // resizeEvent() can widen it along with the gauge. The captures by reference are fine because
    // the lambda is used only within this method.
    auto gaugeColumn = [&](UsageGauge *gauge, QLabel *caption) {
        auto *box = new QVBoxLayout;
        box->setSpacing(4);
        box->addWidget(gauge, 0, Qt::AlignHCenter);
        caption->setAlignment(Qt::AlignCenter);
        caption->setWordWrap(true);
        // Ten more than the gauge, 136 + 10 = 146; resizeEvent() keeps the same difference. With a
        // fixed width, a long processor name wraps instead of pushing the gauges apart.
        caption->setFixedWidth(kGauge + 10);
        m_gaugeCaptions << caption;
        box->addWidget(caption, 0, Qt::AlignHCenter);
        gauges->addLayout(box);
    };
    m_cpu = new UsageGauge(kGauge);
    m_cpu->setObjectName(QStringLiteral("cpuGauge"));
    m_cpu->setLabel(QStringLiteral("CPU"));
    m_cpuInfo = textLabel(theme.font(12), AsTheme::light().muted, QStringLiteral("cpuInfo"));
    m_mem = new UsageGauge(kGauge);
    m_mem->setObjectName(QStringLiteral("memGauge"));
    m_ramCapacity = textLabel(theme.font(12), AsTheme::light().muted, QStringLiteral("ramCapacity"));
    gauges->addStretch(1);
    gaugeColumn(m_cpu, m_cpuInfo);
    gaugeColumn(m_mem, m_ramCapacity);
    gauges->addStretch(1);
    column->addLayout(gauges);
    column->addSpacing(6);

    // Label and value stay close enough to read as pairs on wide cards.
    auto *rows = new QWidget;
    rows->setMaximumWidth(440);
    rows->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto *grid = new QGridLayout(rows);
    grid->setHorizontalSpacing(16);
    grid->setVerticalSpacing(9);
    grid->setContentsMargins(8, 0, 8, 0);
    // Rows 0 to 3 have to match the order of the caption keys in the constructor.
    m_upFor = addRow(grid, 0, QStringLiteral("upForValue"));
    m_totalUp = addRow(grid, 1, QStringLiteral("totalUpValue"));
    m_cpuTemp = addRow(grid, 2, QStringLiteral("cpuTempValue"));
    m_traffic = addRow(grid, 3, QStringLiteral("trafficValue"));
    column->addWidget(rows, 0, Qt::AlignHCenter);
    column->addStretch(1);

    m_folders = new FolderPanel(m_server);
    column->addWidget(m_folders);
    return right;
}

// Runs once, from the zero timer the constructor starts. When loading throws, the error is logged
// and m_account stays null, which refreshRole() treats like an account not yet loaded: no role
// icon, and restart and shutdown disabled. The refresh at the end happens in both cases.
void ArmServerBriefCard::loadAccount()
{
    try {
        m_account = localStore->load(m_server->localAcct);
    } catch (const std::exception &e) {
        logger->e(QStringLiteral("err on loading the account of a server card"), e);
    }
    m_accountLoaded = true;
    refresh();
}

// The connection state is fetched once and kept, so that every step below judges by the same value
// within one pass. It must come first: the steps read m_connection, m_lan and m_overlay and do not
// ask for the state themselves. Without a manager the state is worked out from the record alone.
void ArmServerBriefCard::refresh()
{
    // How the server stands is the holder's to say; the card only shows it.
    m_connection = dbServerManager.exists() ? dbServerManager->connectionState(*m_server) : connectionStateOf(*m_server, false);
    m_lan = m_connection == ConnectionState::lan;
    m_overlay = m_connection == ConnectionState::overlay;
    refreshRole();
    refreshIdentity();
    refreshNetwork();
    refreshReach();
    refreshFigures();
}

// Maps the state to a text key and a colour. A null key means there is nothing to say, and the
// label is then hidden rather than left blank in the column.
void ArmServerBriefCard::refreshReach()
{
    const AsTheme &theme = AsTheme::light();
    const char *key = nullptr;
    QColor color = theme.accent;
    switch (m_connection) {
    case ConnectionState::lan: key = "reach-lan"; break;
    case ConnectionState::overlay: key = "reach-overlay"; break;
    case ConnectionState::online: key = "reach-online"; break;
    case ConnectionState::offline:
        key = "reach-offline";
        color = theme.muted;
        break;
    case ConnectionState::reconnecting:
        key = "reach-reconnecting";
        color = theme.caution;
        break;
    case ConnectionState::identityChanged:
        key = "reach-identity-changed";
        color = theme.danger;
        break;
    // Neither state has an outcome to report yet, so the key stays null. The switch has no
    // default, which lets a compiler point out a state added later without a case.
    case ConnectionState::unknown:
    case ConnectionState::probing: break;
    }
    // The property carries the name of the state itself, which does not depend on the language as
    // the shown text does.
    m_reach->setProperty("state", connectionStateName(m_connection));
    m_reach->setText(key ? localized(key) : QString());
    m_reach->setVisible(key != nullptr);
    m_acceptKey->setVisible(m_connection == ConnectionState::identityChanged);
    QPalette palette = m_reach->palette();
    palette.setColor(QPalette::WindowText, color);
    m_reach->setPalette(palette);
}

// Only an admin account enables the power buttons and shows the role text. A user gets the person
// icon, any other role the grey pending icon, and a missing account no icon at all.
void ArmServerBriefCard::refreshRole()
{
    const AsTheme &theme = AsTheme::light();
    const bool admin = m_account && m_account->role == LocalRole::admin;
    m_restart->setEnabled(admin);
    m_shutdown->setEnabled(admin);
    m_roleText->setVisible(admin);
    m_roleText->setText(admin ? localized("admin") : QString());
    if (!m_account) {
        m_roleIcon->clear();
        // Emptied together with the picture: the comparison at the end of this method takes the
        // property as the icon now drawn, so a stale name would keep the same icon from being
        // drawn again.
        m_roleIcon->setProperty("icon", QString());
        return;
    }
    QString icon = QStringLiteral("person_pending");
    QColor color = AsTheme::light().grey;
    if (admin) {
        icon = QStringLiteral("admin");
        color = theme.accent;
    } else if (m_account->role == LocalRole::user) {
        icon = QStringLiteral("person");
        color = theme.accent;
    }
    // Refreshes are frequent, so the pixmap is made only when the icon changes. Comparing the name
    // is enough, since each icon name goes with one colour here.
    if (m_roleIcon->property("icon").toString() != icon) {
        m_roleIcon->setProperty("icon", icon);
        m_roleIcon->setPixmap(Assets::iconPixmap(icon, color, 20));
    }
}

void ArmServerBriefCard::refreshIdentity()
{
    const Server &s = *m_server;
    // While the state is pending the ring gets no fraction at all, which is different from a
    // fraction of 0 for an empty disk.
    if (!isPending(m_connection)) {
        // A missing capacity counts as 1 and missing usage as 0, so a record with neither gives 0
        // / 1 = 0. A stored capacity of 0 passes value_or() unchanged, hence the test before the
        // division. With 1000 and 750 the ring gets 0.75.
        const double capacity = double(s.storageCapacity.value_or(1));
        const double used = double(s.storageUsed.value_or(0));
        m_ring->setFraction(capacity != 0 ? used / capacity : 0.0);
    } else {
        m_ring->setFraction(std::nullopt);
    }
    const bool green = isHeardFrom(m_connection);
    // m_dotOnline starts without a value and so differs from both true and false: the first
    // refresh draws the dot in any case, later ones only when the colour flips.
    if (m_dotOnline != std::optional<bool>(green)) {
        m_dotOnline = green;
        m_dot->setPixmap(dotPixmap(green ? AsTheme::light().success : AsTheme::light().grey, devicePixelRatioF()));
        m_dot->setProperty("online", green);
    }
    const QString name = displayName(textOf(s.name));
    // The elided text is measured with the label's own font against its maximum width, not its
    // current width, so the result does not depend on whether the layout has run yet.
    m_name->setText(m_name->fontMetrics().elidedText(name, Qt::ElideRight, m_name->maximumWidth()));
    // Tooltips guess whether a text is markup. Converting the name escapes it first, so a name
    // such as <b>x</b> is shown with its brackets, and in full even where the label cuts it short.
    m_name->setToolTip(Qt::convertFromPlainText(name, Qt::WhiteSpaceNoWrap));
    m_overlayIcon->setVisible(m_overlay);
    m_lanIcon->setVisible(m_lan);

    const QString asset = getServerImage(s);
    // The picture is rebuilt only when the asset changes, not on each refresh. Deleting the old
    // widget also takes it out of the slot's layout, so the slot holds one picture at most.
    if (asset != m_imageAsset) {
        m_imageAsset = asset;
        delete m_image;
        m_image = new PictureLabel(asset, QSize(0, 140));
        m_image->setObjectName(QStringLiteral("serverImage"));
        m_image->setProperty("asset", asset);
        m_imageSlot->addWidget(m_image, 0, Qt::AlignHCenter);
    }

    // Here a missing capacity counts as 0, unlike the 1 used for the ring, because the number is
    // shown and not divided by. A capacity of 1000 with 750 used formats 250 as free.
    const qint64 capacity = s.storageCapacity.value_or(0);
    const qint64 used = s.storageUsed.value_or(0);
    m_free->setText(Formatter::formatBytes(capacity - used, 1) + QLatin1Char(' '));
    m_capacity->setText(Formatter::formatBytes(capacity, 0));
}

// Shows one network at most, and the wired one wins: wireless counts only when there is no wired
// address. With neither address the chip and the texts are all hidden.
void ArmServerBriefCard::refreshNetwork()
{
    const Server &s = *m_server;
    const bool wired = !textOf(s.eth0CidrV4).isEmpty();
    const bool wireless = !wired && !textOf(s.wlan0CidrV4).isEmpty();
    m_networkChip->setVisible(wired || wireless);
    m_networkChip->setIconName(wired ? QStringLiteral("cable") : QStringLiteral("wifi"));
    // The network chip goes inactive only when the server is offline; the Bluetooth chip below
    // needs the server to be heard from, which is the stricter test.
    m_networkChip->setActive(m_connection != ConnectionState::offline);
    m_networkText->setVisible(wired);
    m_networkText->setText(textOf(s.eth0CidrV4));
    const QString counterpart = textOf(s.wlan0Counterpart);
    m_wifiName->setVisible(wireless && counterpart.isEmpty());
    m_wifiFading->setVisible(wireless);
    // The fading label gets both the network's name and its address. The name may be empty, and
    // then the "----" label stands in front of it.
    m_wifiFading->setTexts(counterpart, textOf(s.wlan0CidrV4));

    m_bluetoothChip->setActive(isHeardFrom(m_connection));
    m_bluetoothText->setText(bluetoothName(s.bluetoothCounterpart));
}

// Load, temperature and traffic come from the live figures, while processor, memory size and
// uptimes come from the stored record. That is why the record's texts can still be shown when no
// live figures exist.
void ArmServerBriefCard::refreshFigures()
{
    const Server &s = *m_server;
    // Static because f below is a reference and needs an object that outlives the expression. A
    // source set through setFiguresSource() goes first, then the manager, and this empty set
    // serves when there is neither.
    static const HostFigures nothingHeard;
    const HostFigures &f = m_figuresSource ? m_figuresSource() : dbServerManager.exists() ? dbServerManager->figuresOf(s) : nothingHeard;
    const bool heardFrom = isHeardFrom(m_connection);
    m_powerBar->setVisible(heardFrom);
    m_cpu->setValue(f.cpuLoad);
    m_mem->setValue(f.memLoad);
    m_cpuInfo->setText(shortCpuInfo(s.cpuInfo));
    m_ramCapacity->setText(textOf(s.ramCapacity));
    const Localize localize = [](const QString &key) { return localized(key); };
    // The current uptime means something only while the server is heard from, otherwise it reads
    // "----". The total is a sum kept in the record and is shown in every state.
    m_upFor->setText(heardFrom ? Formatter::formatDuration(s.upTime, localize) : QStringLiteral("----"));
    m_totalUp->setText(Formatter::formatDuration(s.totalUpTime, localize));
    m_cpuTemp->setText(decimalText(f.cpuTemp) + QStringLiteral(" ℃"));
    // One label with two lines, download above upload.
    m_traffic->setText(f.trafficDown + QStringLiteral(" ▽\n") + f.trafficUp + QStringLiteral(" △"));
}

// Texts of up to three words are returned exactly as they came, inner spacing included. Longer
// ones are cut and rejoined with single spaces: "ARM  Cortex A55 4 cores" gives "ARM Cortex A55".
QString ArmServerBriefCard::shortCpuInfo(const std::optional<QString> &cpuInfo)
{
    const QString text = textOf(cpuInfo);
    const QStringList words = text.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    return words.size() > 3 ? words.mid(0, 3).join(QLatin1Char(' ')) : text;
}

QString ArmServerBriefCard::decimalText(double value)
{
    // The shortest form drops the fraction of whole numbers, 48.0 becoming "48", so ".0" is put
    // back. Texts that already have a point or an exponent, such as "1e+300", and "inf" or "nan"
    // are left alone, as the suffix would spoil them.
    QString text = QString::number(value, 'g', QLocale::FloatingPointShortest);
    if (!text.contains(QLatin1Char('.')) && !text.contains(QLatin1Char('e')) && !text.contains(QLatin1String("inf"))
        && !text.contains(QLatin1String("nan")))
        text += QStringLiteral(".0");
    return text;
}

QCoro::Task<> ArmServerBriefCard::askRestart()
{
    // A local copy of the pointer, kept in the coroutine's frame: the card may be deleted while
    // the dialog is open, so m_server must not be read after the co_await. The copy also keeps the
    // record alive until then.
    const std::shared_ptr<Server> server = m_server;
    ModalLayer *dialog = ConfirmDialog::show(this, localized("confirm-to-restart"));
    dialog->setObjectName(QStringLiteral("restartDialog"));
    const std::optional<bool> answer = co_await dialog->result();
    // The answer is optional. Only a definite yes goes on; false and no answer at all both leave
    // the server as it is.
    if (answer == true)
        dbServerManager->reboot(server);
}

QCoro::Task<> ArmServerBriefCard::askShutdown()
{
    // Held locally across the wait for the same reason as in askRestart(); after the co_await
    // nothing of the card is touched.
    const std::shared_ptr<Server> server = m_server;
    ModalLayer *dialog = ConfirmDialog::show(this, localized("confirm-to-shutdown"), AsTheme::light().danger);
    dialog->setObjectName(QStringLiteral("shutdownDialog"));
    const std::optional<bool> answer = co_await dialog->result();
    if (answer == true)
        dbServerManager->shutdown(server);
}

void ArmServerBriefCard::resizeEvent(QResizeEvent *event)
{
    // From a width of 880 on the gauges are 164 across and their captions 174; at 879 they are
    // back to 136 and 146. The captions have to follow, because their width is fixed.
    QWidget::resizeEvent(event);
    // Larger gauges where the card has the room.
    const int diameter = width() >= 880 ? 164 : kGauge;
    for (UsageGauge *gauge : {m_cpu, m_mem})
        gauge->setDiameter(diameter);
    for (QLabel *caption : std::as_const(m_gaugeCaptions))
        caption->setFixedWidth(diameter + 10);
}

void ArmServerBriefCard::paintEvent(QPaintEvent *event)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The outline is centred on the edge of the box and reaches half a unit outside it. Moving the
    // box in by 1 on each side keeps the line within the widget.
    const QRectF box = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(AsTheme::withAlpha(AsTheme::light().onDark, 200), 1));
    p.setBrush(AsTheme::light().cardSurfaceStrong);
    paintInBands(p, event->region(), [&] { p.drawRoundedRect(box, 24, 24); });
}

} // namespace varnok::ui
