#include "pages/downloader_page.h"

#include "app/localizations.h"
#include "components/placeholder_panel.h"
#include "widgets/image_background.h"

#include <QVBoxLayout>

namespace varnok::ui {

DownloaderPage::DownloaderPage(bool standalone, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("downloaderPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    auto *panel = new PlaceholderPanel(QStringLiteral("downloading"), LOCALE_KEY("downloader"), LOCALE_KEY("feature-coming"));
    if (standalone) {
        auto *background = new ImageBackground(QStringLiteral("assets/images/bg.png"));
        auto *inner = new QVBoxLayout(background);
        inner->setContentsMargins(0, 0, 0, 0);
        inner->addWidget(panel);
        layout->addWidget(background);
    } else {
        layout->addWidget(panel);
    }
}

} // namespace varnok::ui
