/*
 * Runs a folder search from a text field and a row of filter chips and shows the answer as a list.
 * A text change clears the old results and starts a delay; if the text is unchanged when it ends,
 * doSearch builds the query, waits for the remote answer and hands it to setResults. A toggled
 * chip starts doSearch without the delay. m_results drives the view: no value means no list, an
 * empty value an empty list, and redraw matches spinner, icon and count to it and to m_searching.
 */
#include "components/search.h"

#include "app/as_theme.h"
#include "app/assets.h"
#include "app/localizations.h"
#include "components/path_item_list_view.h"
#include "durations.h"
#include "models/remote_files.h"
#include "utilities/async.h"
#include "widgets/flow_layout.h"
#include "widgets/spinner.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnok::ui {

// The order matters: a filter's index names its chip and finds it in m_chips, and its first
// extension becomes the chip's label.
QList<Search::Filter> Search::defaultFilters()
{
    // "xlsx" without its dot is how the server has always been asked.
    return {
        {QStringLiteral("file_word"), {QStringLiteral(".doc"), QStringLiteral(".docx")}},
        {QStringLiteral("file_sheet"), {QStringLiteral(".xls"), QStringLiteral("xlsx")}},
        {QStringLiteral("file_slides"), {QStringLiteral(".ppt"), QStringLiteral(".pptx")}},
        {QStringLiteral("file_pdf"), {QStringLiteral(".pdf")}},
        {QStringLiteral("photo"), {QStringLiteral(".jpg"), QStringLiteral(".jpeg"), QStringLiteral(".gif"), QStringLiteral(".png")}},
        {QStringLiteral("movie"), {QStringLiteral(".mkv"), QStringLiteral(".mp4"), QStringLiteral(".avi")}},
        {QStringLiteral("file_archive"),
         {QStringLiteral(".zip"), QStringLiteral(".7z"), QStringLiteral(".rar"), QStringLiteral(".gz"), QStringLiteral(".bz")}},
    };
}

// Anchors each extension on its own, then joins them as alternatives: "budget" with .xls and xlsx
// gives "budget .xls$ | xlsx$".
QString Search::queryFor(const QString &q, const QStringList &extensions)
{
    QStringList anchored;
    for (const QString &e : extensions)
        anchored.append(e + QStringLiteral("$"));
    return q + QStringLiteral(" ") + anchored.join(QStringLiteral(" | "));
}

// Keeps references to remote and transfers, so both must outlive the panel. The filters are filled
// before the body runs, since the chips are built from them.
Search::Search(QString folder, std::shared_ptr<Server> server, RemoteFiles &remote, TransferService &transfers, StateNotify stateNotify,
               QWidget *parent)
    : QWidget(parent), m_folder(std::move(folder)), m_server(std::move(server)), m_remote(remote), m_transfers(transfers),
      m_stateNotify(std::move(stateNotify)),
      m_filters(defaultFilters())
{
    setObjectName(QStringLiteral("searchPanel"));
    const AsTheme &t = AsTheme::light();
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 3, 12, 0);
    layout->setSpacing(8);

    auto *fieldBox = new QWidget;
    fieldBox->setObjectName(QStringLiteral("searchFieldBox"));
    fieldBox->setAttribute(Qt::WA_StyledBackground);
    fieldBox->setStyleSheet(QStringLiteral("#searchFieldBox { background: %1; border-radius: 22px; }").arg(t.fieldFill.name()));
    fieldBox->setFixedHeight(44);
    auto *row = new QHBoxLayout(fieldBox);
    row->setContentsMargins(14, 0, 8, 0);
    m_spinner = new Spinner(18, t.accent);
    m_spinner->hide();
    m_searchIcon = new QLabel;
    m_searchIcon->setPixmap(Assets::iconPixmap(QStringLiteral("search"), t.fieldIcon, 20));
    m_field = new QLineEdit;
    m_field->setObjectName(QStringLiteral("searchField"));
    m_field->setPlaceholderText(localized("search"));
    m_field->setFrame(false);
    m_field->setStyleSheet(QStringLiteral("background: transparent; font-size: 15px;"));
    m_field->installEventFilter(this);
    m_count = new QLabel;
    m_count->setObjectName(QStringLiteral("searchCount"));
    m_count->setAlignment(Qt::AlignCenter);
    m_count->setMinimumWidth(28);
    m_count->setFixedHeight(24);
    m_count->setStyleSheet(QStringLiteral("background: %1; color: white; border-radius: 12px; padding: 2px 8px;").arg(t.accent.name()));
    m_count->hide();
    row->addWidget(m_spinner);
    row->addWidget(m_searchIcon);
    row->addWidget(m_field, 1);
    row->addWidget(m_count);
    layout->addWidget(fieldBox);

    auto *chips = new QWidget;
    auto *flow = new FlowLayout(chips, 8);
    for (int i = 0; i < m_filters.size(); ++i) {
        auto *chip = new QToolButton;
        chip->setObjectName(QStringLiteral("searchFilter%1").arg(i));
        chip->setCheckable(true);
        chip->setIconSize(QSize(18, 18));
        chip->setIcon(Assets::icon(m_filters.at(i).icon, Qt::white, 18));
        chip->setToolTip(m_filters.at(i).extensions.join(QStringLiteral(" ")));
        // The label is the first extension without its dot: ".doc" shows as "doc", and one without
        // a dot is kept whole.
        chip->setText(m_filters.at(i).extensions.first().mid(m_filters.at(i).extensions.first().startsWith(QLatin1Char('.')) ? 1 : 0));
        chip->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
        chip->setStyleSheet(QStringLiteral("QToolButton { color: white; background: rgba(255,255,255,30); border-radius: 14px; padding: 4px 10px; }"
                                           "QToolButton:checked { background: %1; }")
                                .arg(t.accent.name()));
        connect(chip, &QToolButton::toggled, this, [this, i](bool) { toggleFilter(i); });
        m_chips.append(chip);
        flow->addWidget(chip);
    }
    layout->addWidget(chips);
    m_listHolder = new QVBoxLayout;
    layout->addLayout(m_listHolder, 1);

    connect(m_field, &QLineEdit::textChanged, this, &Search::onTextChanged);
    connect(m_field, &QLineEdit::returnPressed, this, &Search::onSubmitted);
    redraw();
}

// Only watches: the field still gets the event. A click into an unfocused field brings both kinds,
// so the callback may be told true twice.
bool Search::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::FocusIn))
        stateNotify(true);
    return QWidget::eventFilter(watched, event);
}

void Search::stateNotify(bool flag)
{
    if (m_stateNotify)
        m_stateNotify(flag);
}

void Search::onTextChanged(const QString &text)
{
    // An empty value, not a missing one: the old hits vanish at once while the panel still shows a
    // list.
    setResults(PathItemList());
    QPointer self(this);
    if (!text.isEmpty()) {
        // Timers are not cancelled; each compares the text it was started for. Typing "a" and then
        // "ab" leaves the timer for "a" with nothing to do.
        QTimer::singleShot(durations.searchDebounce, this, [self, text] {
            if (self && self->m_field->text() == text)
                startDetached(self->doSearch());
        });
        return;
    }
    // Clearing the field leaves search mode only after a delay, and text typed meanwhile calls the
    // exit off.
    QTimer::singleShot(durations.searchEmptyExit, this, [self] {
        if (!self || !self->m_field->text().isEmpty())
            return;
        self->m_searching = false;
        self->setResults(std::nullopt);
        self->stateNotify(false);
    });
}

// Enter on an empty field leaves search mode without waiting for the delay in onTextChanged. With
// text it only drops the focus; the search is left to the delay.
void Search::onSubmitted()
{
    if (m_field->text().isEmpty()) {
        setResults(std::nullopt);
        stateNotify(false);
    }
    m_field->clearFocus();
}

// Copies the chip's state into the filter, so the chip has to be switched first; this does not
// switch it.
void Search::toggleFilter(int index)
{
    if (index < 0 || index >= m_filters.size())
        return;
    m_filters[index].selected = m_chips.at(index)->isChecked();
    redraw();
    startDetached(doSearch());
}

QCoro::Task<> Search::doSearch()
{
    QPointer self(this);
    const QString q = m_field->text();
    if (q.isEmpty()) {
        setResults(std::nullopt);
        co_return;
    }
    // Only the newest search may show its answer: a filter changed while an
    // older one was under way keeps the text the same.
    const quint64 serial = ++m_serial;
    m_searching = true;
    redraw();
    QStringList extensions;
    for (const Filter &filter : m_filters)
        if (filter.selected)
            extensions += filter.extensions;
    QCoro::Task<std::optional<PathItemList>> asked = m_remote.search(m_server, m_folder, queryFor(q, extensions));
    std::optional<PathItemList> answer = co_await std::move(asked);
    // self is tested first, as the panel may have gone during the wait and m_field with it. Two
    // quick chip changes give serials 1 and 2; the answer to 1 finds m_serial at 2 and is dropped.
    // m_searching is left for the later search to clear.
    if (!self || m_field->text() != q || serial != m_serial)
        co_return; // the field or the filters moved on: a later search shows its own answer
    m_searching = false;
    setResults(std::move(answer));
    stateNotify(true);
}

void Search::setResults(std::optional<PathItemList> results)
{
    // The list is made anew for every new results list.
    m_results = std::move(results);
    // Later, not now: this may run inside a handler of the old list.
    if (m_list) {
        // deleteLater leaves the widget on screen until the event loop runs, so it is hidden
        // first; clearing m_list keeps resultList from handing out the old one.
        m_list->hide();
        m_list->deleteLater();
        m_list = nullptr;
    }
    if (m_results) {
        m_list = new PathItemListView(std::make_shared<PathItemList>(*m_results), m_server, m_remote, m_transfers, {});
        m_list->setObjectName(QStringLiteral("searchResults"));
        m_listHolder->addWidget(m_list);
    }
    redraw();
}

void Search::redraw()
{
    m_spinner->setVisible(m_searching);
    m_searchIcon->setVisible(!m_searching);
    // The value is tested before its size is read; an empty result shows no count rather than 0.
    const bool shown = m_results && !m_results->isEmpty();
    m_count->setVisible(shown);
    if (shown)
        m_count->setText(QString::number(m_results->size()));
}

} // namespace varnok::ui
