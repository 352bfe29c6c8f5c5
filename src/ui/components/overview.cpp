#include "components/overview.h"

#include "app/localizations.h"
#include "components/placeholder_panel.h"

#include <QVBoxLayout>

Overview::Overview(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("overview"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new PlaceholderPanel(QStringLiteral("dns"), LOCALE_KEY("home"), LOCALE_KEY("dashboard-coming")));
}
