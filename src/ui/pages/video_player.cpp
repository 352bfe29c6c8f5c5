#include "pages/video_player.h"

#include "pages/media_viewer_frame.h"
#include "services/local_db/path_item.h"

#include <QVBoxLayout>

namespace varnok::ui {

VedioPlayerPage::VedioPlayerPage(const QString &url, std::shared_ptr<PathItem> item, QWidget *parent)
    : QWidget(parent), m_item(std::move(item))
{
    setObjectName(QStringLiteral("videoPlayerPage"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MediaViewerFrame(QStringLiteral("movie"), m_item->name.value_or(QStringLiteral("--")), url));
}

} // namespace varnok::ui
