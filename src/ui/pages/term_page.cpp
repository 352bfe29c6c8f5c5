#include "pages/term_page.h"

#include "app/localizations.h"
#include "components/placeholder_panel.h"

#include <QVBoxLayout>

namespace varnok::ui {

TermPage::TermPage(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("termPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderPanel(QStringLiteral("terminal"), LOCALE_KEY("terminal"), LOCALE_KEY("feature-coming")));
}

} // namespace varnok::ui
