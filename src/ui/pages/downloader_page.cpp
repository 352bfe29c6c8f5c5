/*
 * Shows the download tasks of the selected server with a count badge, the total speed, a floating
 * add button and a menu for each row. Data flows from DownloaderState: its tasksChanged signal
 * leads to rebuild, which copies the tasks into the model and picks one of three stacked pages.
 * User actions go the other way, as detached coroutines on the state that name a task by gid,
 * because rows can shift between refreshes. The page also tells the state whether it can be seen,
 * judged by how much of the badge is visible and measured again when the page or its window is
 * shown or hidden.
 */
#include "pages/downloader_page.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "app/ui_durations.h"
#include "app/ui_globals.h"
#include "components/add_task_dialog.h"
#include "components/download_task_list.h"
#include "components/download_task_model.h"
#include "models/db_server_manager.h"
#include "models/downloader_state.h"
#include "utilities/async.h"
#include "utilities/display_name.h"
#include "utilities/formatter.h"
#include "widgets/image_background.h"
#include "widgets/rounded_card.h"
#include "widgets/snack_bar.h"
#include "widgets/wave_dots.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

constexpr int kFab = 56;

// The part of a widget that is on screen, 0 to 1.
double visibleFraction(const QWidget *widget)
{
    const QWidget *window = widget->window();
    // A minimized window still counts as visible to Qt, hence the separate test. The size tests
    // keep a zero out of the division below.
    if (!widget->isVisible() || !window || !window->isVisible() || window->isMinimized() || widget->width() <= 0
        || widget->height() <= 0)
        return 0;
    // The region's rectangles do not overlap, so their areas add up. A 30 by 30 badge with its
    // lower half clipped gives 450 / 900 = 0.5.
    qint64 area = 0;
    for (const QRect &r : widget->visibleRegion())
        area += qint64(r.width()) * r.height();
    return double(area) / (double(widget->width()) * widget->height());
}

QWidget *centred(QWidget *content)
{
    auto *holder = new QWidget;
    auto *layout = new QVBoxLayout(holder);
    layout->addStretch(1);
    layout->addWidget(content, 0, Qt::AlignHCenter);
    layout->addStretch(1);
    return holder;
}

} // namespace

// The state gets a function instead of a server, so each call yields the server selected at that
// moment. The function holds the manager by reference, so the manager must outlive the page. A
// standalone page brings its own background picture; otherwise the content goes straight into the
// page's layout.
DownloaderPage::DownloaderPage(DbServerManager &servers, bool standalone, QWidget *parent)
    : QWidget(parent),
      m_servers(servers),
      m_state(new DownloaderState([&servers] { return servers.selectedServer(); }, this)),
      m_model(new DownloadTaskModel(this)),
      m_unhighlight(new QTimer(this))
{
    setObjectName(QStringLiteral("downloaderPage"));
    const AsTheme &theme = AsTheme::light();
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QWidget *surface = this;
    if (standalone) {
        auto *background = new ImageBackground(QStringLiteral("assets/images/bg.png"));
        outer->addWidget(background);
        surface = background;
    }
    // A widget can have only one layout, so without a background the outer one is used again.
    auto *column = surface == this ? outer : new QVBoxLayout(surface);
    column->setContentsMargins(24, 18, 24, 24);
    column->setSpacing(14);
    column->addWidget(buildAppBar());

    auto *card = new RoundedCard(18, theme.cardSurface);
    card->setObjectName(QStringLiteral("downloadListCard"));
    auto *cardLayout = new QVBoxLayout(card);
    cardLayout->setContentsMargins(4, 6, 4, 6);
    m_body = new QStackedWidget;
    auto *dots = new WaveDots(56, theme.accent);
    dots->setObjectName(QStringLiteral("downloadsLoading"));
    m_loading = centred(dots);
    m_empty = new QLabel;
    m_empty->setObjectName(QStringLiteral("noDownloadTask"));
    m_empty->setAlignment(Qt::AlignCenter);
    m_empty->setWordWrap(true);
    m_empty->setFont(theme.font(17, 500));
    m_empty->setStyleSheet(QStringLiteral("color: %1;").arg(theme.muted.name()));
    m_emptyPage = new QWidget;
    auto *emptyColumn = new QVBoxLayout(m_emptyPage);
    emptyColumn->setSpacing(18);
    emptyColumn->addStretch(1);
    emptyColumn->addWidget(new PictureLabel(QStringLiteral("assets/images/downloader.png"), QSize(96, 96)), 0, Qt::AlignHCenter);
    emptyColumn->addWidget(m_empty);
    emptyColumn->addStretch(1);
    m_list = new DownloadTaskList(m_model);
    // The first page added becomes the current one, so the dots show until rebuild chooses.
    m_body->addWidget(m_loading);
    m_body->addWidget(m_emptyPage);
    m_body->addWidget(m_list);
    cardLayout->addWidget(m_body);
    column->addWidget(card, 1);

    // A child of the page but in no layout, so it can float over the card; placeFab has to
    // position it.
    m_fab = new QToolButton(this);
    m_fab->setObjectName(QStringLiteral("addTaskButton"));
    m_fab->setCursor(Qt::PointingHandCursor);
    m_fab->setIcon(Assets::icon(QStringLiteral("add"), theme.fabForeground, 28));
    m_fab->setIconSize(QSize(28, 28));
    m_fab->setFixedSize(kFab, kFab);
    // The first arg call fills %1 and the second the three colours. Half of 56 as the radius, 28,
    // turns the square button into a circle.
    m_fab->setStyleSheet(QStringLiteral("QToolButton { border: none; border-radius: %1px; background: %2; }"
                                        "QToolButton:hover, QToolButton:focus { background: %3; }"
                                        "QToolButton:pressed { background: %4; }")
                             .arg(kFab / 2)
                             .arg(theme.fabBackground.name(), theme.fabBackground.lighter(112).name(),
                                  theme.fabBackground.darker(115).name()));
    m_fab->raise();

    m_unhighlight->setSingleShot(true);
    connect(m_unhighlight, &QTimer::timeout, this, [this] { m_model->setHighlightedRow(-1); });
    connect(m_fab, &QToolButton::clicked, this, [this] { startDetached(addDownloadTask()); });
    connect(m_list, &DownloadTaskList::menuRequested, this, [this](int row, const QPoint &at) { openMenu(row, at); });
    connect(m_list, &DownloadTaskList::deleteRequested, this, &DownloaderPage::deleteRow);
    connect(m_state, &DownloaderState::tasksChanged, this, &DownloaderPage::rebuild);
    connect(m_state, &DownloaderState::taskFinished, this, &DownloaderPage::onTaskFinished);
    // Until a server is known the page waits; with none at all it says so.
    connect(&m_servers, &DbServerManager::stateChanged, this, &DownloaderPage::rebuild);
    onLocaleChange(this, [this] {
        m_fab->setToolTip(localized("add-task"));
        rebuild();
    });
    // Comes after the connections, so that an answer arriving at once would still reach rebuild.
    m_state->startRefreshing();
}

DownloaderPage::~DownloaderPage()
{
    if (m_watchedWindow)
        m_watchedWindow->removeEventFilter(this);
}

// Also creates m_badge and m_speed, which rebuild writes to, so it must run before anything that
// can call rebuild.
QWidget *DownloaderPage::buildAppBar()
{
    const AsTheme &theme = AsTheme::light();
    auto *bar = new QWidget;
    bar->setObjectName(QStringLiteral("downloaderAppBar"));
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(4, 0, 4, 0);
    row->setSpacing(12);
    auto *picture = new PictureLabel(QStringLiteral("assets/images/downloader.png"), QSize(44, 44));
    picture->setObjectName(QStringLiteral("downloaderImage"));
    auto *title = new QLabel;
    title->setObjectName(QStringLiteral("downloaderTitle"));
    title->setFont(theme.font(22, 600));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(theme.textColor.name()));
    onLocaleChange(title, [title] { title->setText(localized("downloader")); });
    m_badge = new QLabel(QStringLiteral("-"));
    m_badge->setObjectName(QStringLiteral("taskCountBadge"));
    m_badge->setAlignment(Qt::AlignCenter);
    // With a radius of 15 the badge is a circle while the text and its side padding fit into 30
    // pixels, and grows into a pill for longer numbers.
    m_badge->setMinimumSize(30, 30);
    m_badge->setFont(theme.font(14, 600));
    m_badge->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 15px; padding: 0 9px; }")
                               .arg(theme.accent.name(), theme.onDark.name()));
    m_speed = new QLabel;
    m_speed->setObjectName(QStringLiteral("totalSpeed"));
    m_speed->setFont(theme.font(15, 500));
    m_speed->setStyleSheet(QStringLiteral("QLabel { background: %1; color: %2; border-radius: 15px; padding: 5px 14px; }")
                               .arg(theme.cardSurface.name(QColor::HexArgb), theme.ink.name()));
    row->addWidget(picture);
    row->addWidget(title);
    row->addWidget(m_badge);
    row->addStretch(1);
    row->addWidget(m_speed);
    return bar;
}

bool DownloaderPage::isOnScreen() const
{
    return m_state->isOnScreen();
}

void DownloaderPage::rebuild()
{
    // The gid is noted before setTasks because the view may lose its current row there. In that
    // case the task is looked up again by gid, wherever it now stands; if it is gone, no row is
    // restored.
    const QModelIndex current = m_list->currentIndex();
    const QString currentGid = current.isValid() ? current.data(DownloadTaskModel::GidRole).toString() : QString();
    const QList<DownloadItem> tasks = m_state->tasks();
    m_model->setTasks(tasks);
    if (!currentGid.isEmpty() && !m_list->currentIndex().isValid()) {
        const int row = m_model->rowOf(currentGid);
        if (row >= 0)
            m_list->setCurrentIndex(m_model->index(row));
    }
    // An answered empty list shows 0 and an unanswered one "-", which keeps "none" apart from "not
    // known yet".
    const bool answered = m_state->hasAnswer();
    m_badge->setText(answered ? QString::number(tasks.size()) : QStringLiteral("-"));
    m_speed->setVisible(answered);
    m_speed->setText(QStringLiteral("↓ ") + Formatter::formatBytes(m_state->totalSpeed()) + QStringLiteral("/s"));
    if (!answered) {
        // Only a loaded server list without a selection counts as having no server. While the list
        // is still loading, the missing selection proves nothing and the dots stay.
        const bool noServer = m_servers.serversLoaded() && !m_servers.selectedServer();
        m_empty->setText(noServer ? localized("no-associated-host") : localized("no-download-task"));
        m_body->setCurrentWidget(noServer ? m_emptyPage : m_loading);
        return;
    }
    m_empty->setText(localized("no-download-task"));
    m_body->setCurrentWidget(tasks.isEmpty() ? m_emptyPage : static_cast<QWidget *>(m_list));
}

// The page can be deleted while the dialog is open or the request runs, so self is checked after
// each wait before the page is used again. A dialog that gives no text ends it without a request,
// and of the outcomes only failed shows a message.
QCoro::Task<> DownloaderPage::addDownloadTask()
{
    QPointer<DownloaderPage> self(this);
    QCoro::Task<std::optional<QString>> asked = AddTaskDialog::ask(this);
    const std::optional<QString> text = co_await std::move(asked);
    if (!self || !text)
        co_return;
    QCoro::Task<DownloaderState::Added> sent = self->m_state->addDownloadTask(*text);
    const DownloaderState::Added added = co_await std::move(sent);
    if (self && added.outcome == DownloaderState::Added::Outcome::failed)
        SnackBar::show(self, localized("task-fail") + QStringLiteral(": ") + added.link)->setObjectName(QStringLiteral("taskFailSnack"));
}

// Returns null for a row outside the list. Otherwise the menu deletes itself once closed, so a
// caller must not hold on to the plain pointer.
QMenu *DownloaderPage::openMenu(int row, const QPoint &globalPos)
{
    if (row < 0 || row >= m_model->rowCount())
        return nullptr;
    // Closing an open menu emits aboutToHide, which starts the highlight timer. The timer must
    // therefore be stopped after this, or it would soon clear the highlight of the new row.
    if (m_menu)
        m_menu->close();
    getTapPosition(mapFromGlobal(globalPos));
    m_unhighlight->stop();
    m_model->setHighlightedRow(row);

    const AsTheme &theme = AsTheme::light();
    const DownloadItem task = m_model->taskAt(row);
    // The actions keep the gid, not the row: a refresh while the menu is open may put another task
    // in that row.
    const QString gid = task.gid;
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("taskMenu"));
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setFont(theme.font(15));
    menu->setStyleSheet(QStringLiteral("QMenu { background: white; border: 1px solid %1; border-radius: 8px; padding: 4px 0; }"
                                       "QMenu::item { padding: 14px 28px 14px 12px; min-width: 160px; }"
                                       "QMenu::icon { padding-left: 14px; }"
                                       "QMenu::item:selected { background: %2; }")
                            .arg(theme.hairline.name(QColor::HexArgb), AsTheme::withAlpha(theme.accent, 36).name(QColor::HexArgb)));
    QPointer<DownloaderState> state(m_state);
    // Adds an entry that starts the coroutine returned by run. The helper can capture by reference
    // because it is used only inside this function; the triggered handler copies state and run
    // because it fires after openMenu has returned.
    auto add = [&](const QString &icon, const QString &label, const QString &name, auto run) {
        QAction *action = menu->addAction(Assets::icon(icon, theme.ink, 20), label);
        action->setObjectName(name);
        connect(action, &QAction::triggered, this, [state, run] {
            if (state)
                startDetached(run(*state));
        });
    };
    if (task.pausable())
        add(QStringLiteral("pause"), QStringLiteral("暂停"), QStringLiteral("taskPause"),
            [gid](DownloaderState &s) { return s.pauseTask(gid); });
    if (task.status == QLatin1String("paused"))
        add(QStringLiteral("play"), localized("start"), QStringLiteral("taskStart"),
            [gid](DownloaderState &s) { return s.startTask(gid); });
    add(QStringLiteral("delete"), localized("delete-task"), QStringLiteral("taskDelete"),
        [gid](DownloaderState &s) { return s.deleteTask(gid); });
    // Counted when the menu opens, whichever row it is for: with 1 finished task the entry is left
    // out, with 2 it appears.
    if (m_state->finishedCount() >= 2)
        add(QStringLiteral("delete_sweep"), localized("delete-all-complete-task"), QStringLiteral("taskDeleteFinished"),
            [](DownloaderState &s) { return s.deleteAllFinished(); });
    // The row stays marked for a while after the menu hides, unless another menu opens first and
    // stops the timer.
    connect(menu, &QMenu::aboutToHide, this, [this] { m_unhighlight->start(uiDurations.menuHighlight); });
    m_menu = menu;
    // At the pointer: the page's own coordinates already place it beside the rail.
    menu->popup(globalPos);
    // popup does not wait for a choice, so the caller receives a menu that is still open.
    return menu;
}

void DownloaderPage::deleteRow(int row)
{
    if (row < 0 || row >= m_model->rowCount())
        return;
    // The row is turned into a gid before the coroutine starts, so later changes to the list
    // cannot redirect the deletion.
    startDetached(m_state->deleteTask(m_model->taskAt(row).gid));
}

void DownloaderPage::onTaskFinished(const DownloadItem &task)
{
    // Only the user who looks elsewhere is told from the desktop.
    if (window() && window()->isActiveWindow())
        return;
    trayNotifier->notify(localized("download-finished"), displayName(task.name));
}

void DownloaderPage::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    QWidget *w = window();
    // The page may have been moved to another window since it was last shown, so the filter moves
    // along. If the page is itself the window it needs none for showing and hiding, as those
    // events reach its own handlers.
    if (w != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = w;
        if (w && w != this)
            w->installEventFilter(this);
    }
    placeFab();
    // After the layout has placed the badge.
    QTimer::singleShot(0, this, &DownloaderPage::updateOnScreen);
    // Covers a page whose layout is already in place; the queued call above corrects the result if
    // the badge still moves.
    updateOnScreen();
}

void DownloaderPage::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // The badge learns it is hidden only after this page does.
    if (!isVisible())
        m_state->setOnScreen(false);
    // Measured once more from the event loop, so a page that has been shown again by then gets its
    // flag back.
    QTimer::singleShot(0, this, &DownloaderPage::updateOnScreen);
}

void DownloaderPage::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    placeFab();
}

bool DownloaderPage::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_watchedWindow) {
        switch (event->type()) {
        case QEvent::WindowStateChange:
        case QEvent::Show:
        case QEvent::Hide:
            // A filter sees the event before the window handles it, so the measuring waits for the
            // event loop, when the change has taken effect.
            QTimer::singleShot(0, this, &DownloaderPage::updateOnScreen);
            break;
        default:
            break;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void DownloaderPage::updateOnScreen()
{
    // More than 90 % of the badge seen sets the flag, less than 10 % clears it.
    const double seen = isVisible() ? visibleFraction(m_badge) : 0;
    // Between the two limits the flag keeps its value, so a badge half in view does not make it
    // flip back and forth: 0.95 sets it, 0.5 leaves it, 0.05 clears it.
    if (seen > 0.9)
        m_state->setOnScreen(true);
    else if (seen < 0.1)
        m_state->setOnScreen(false);
}

void DownloaderPage::placeFab()
{
    // Keeps 40 pixels free to the right and below: on a page of 800 by 600 the button goes to 704,
    // 504. No layout does this, so it has to be repeated after each resize.
    m_fab->move(width() - kFab - 40, height() - kFab - 40);
    m_fab->raise();
}

} // namespace varnok::ui
