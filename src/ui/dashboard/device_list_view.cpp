/*
 * Shows one of three pages in a stacked widget, chosen from the server manager's state. The
 * constructor builds the loading and empty pages, subscribes to stateChanged and then runs sync()
 * once itself, so the first page doesn't depend on a signal arriving. Each later signal runs
 * sync() again, which decides afresh from the manager and not from the page shown before.
 */
#include "dashboard/device_list_view.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "dashboard/arm_servers_brief_list.h"
#include "globals.h"
#include "models/db_server_manager.h"
#include "widgets/rounded_card.h"
#include "widgets/wave_dots.h"

#include <QLabel>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace varnok::ui {

namespace {

// Equal stretches above and below take the spare height, so the content stays in the middle. The
// holder has no parent yet: the caller must give it an owner, as adding it to the stack does.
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

DeviceListView::DeviceListView(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("deviceListView"));
    const AsTheme &theme = AsTheme::light();
    m_stack = new QStackedWidget;
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_stack);

    auto *dots = new WaveDots(56, theme.accent);
    dots->setObjectName(QStringLiteral("serversLoading"));
    m_loading = centred(dots);
    m_stack->addWidget(m_loading);

    auto *panel = new RoundedCard(24, AsTheme::light().panelSurface);
    panel->setObjectName(QStringLiteral("noHostPanel"));
    panel->setFixedSize(400, 400);
    auto *lines = new QVBoxLayout(panel);
    lines->setContentsMargins(32, 32, 32, 32);
    lines->setSpacing(14);
    auto *title = new QLabel;
    title->setObjectName(QStringLiteral("noHostTitle"));
    title->setFont(theme.font(16, 500));
    title->setAlignment(Qt::AlignCenter);
    title->setWordWrap(true);
    auto *hint = new QLabel(QStringLiteral("请使用手机 App 添加Varnok。"));
    hint->setObjectName(QStringLiteral("noHostHint"));
    hint->setFont(theme.font(14));
    hint->setAlignment(Qt::AlignCenter);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("color: #6B7480;"));
    lines->addStretch(1);
    lines->addWidget(title);
    lines->addWidget(hint);
    lines->addStretch(1);
    onLocaleChange(title, [title] { title->setText(localized("no-associated-host")); });
    m_none = centred(panel);
    m_stack->addWidget(m_none);

    connect(&*dbServerManager, &DbServerManager::stateChanged, this, &DeviceListView::sync);
    // Comes last because it may switch to either page built above.
    sync();
}

// Worked out from the stack's current page, so there is no second record to keep in step with it.
DeviceListView::Showing DeviceListView::showing() const
{
    QWidget *current = m_stack->currentWidget();
    if (current == m_loading)
        return Showing::loading;
    return current == m_none ? Showing::none : Showing::servers;
}

void DeviceListView::sync()
{
    // Asked before emptiness, so an empty list means "no servers" only once loading is over.
    if (!dbServerManager->serversLoaded()) {
        m_stack->setCurrentWidget(m_loading);
        return;
    }
    if (dbServerManager->state().isEmpty()) {
        m_stack->setCurrentWidget(m_none);
        return;
    }
    // Made on first need: it watches the list itself from then on.
    if (!m_list) {
        m_list = new ArmServersBriefList;
        m_stack->addWidget(m_list);
    }
    // Once made, the list stays in the stack while another page shows, and is used again when
    // servers return.
    m_stack->setCurrentWidget(m_list);
}

} // namespace varnok::ui
