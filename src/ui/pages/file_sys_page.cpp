#include "pages/file_sys_page.h"

#include "app/as_theme.h"
#include "app/localizations.h"
#include "app/router.h"
#include "components/placeholder_panel.h"
#include "widgets/buttons.h"

#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace varnok::ui {

FileSysPage::FileSysPage(const QString &path, QWidget *parent) : QWidget(parent), m_path(path)
{
    setObjectName(QStringLiteral("fileSysPage"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, AsTheme::light().fileSysBackground);
    setPalette(p);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    auto *back = Buttons::icon(QStringLiteral("arrow_back"), Qt::white, 24);
    back->setObjectName(QStringLiteral("fileSysBack"));
    connect(back, &QAbstractButton::clicked, this, [this] {
        if (Router *router = Router::of(this); router && !router->pop())
            router->go(QStringLiteral("/home"));
    });
    layout->addWidget(back, 0, Qt::AlignLeft);
    auto *panel = new PlaceholderPanel(QStringLiteral("folder"), QString(), LOCALE_KEY("feature-coming"));
    panel->setDark(true);
    panel->setTitleText(path);
    layout->addWidget(panel, 1);
}

} // namespace varnok::ui
