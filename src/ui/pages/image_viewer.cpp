#include "pages/image_viewer.h"

#include "pages/media_viewer_frame.h"
#include "services/local_db/path_item.h"

#include <QVBoxLayout>

namespace varnok::ui {

ImageViewer::ImageViewer(std::shared_ptr<PathItem> item, const QString &url, QWidget *parent)
    : QWidget(parent), m_item(std::move(item))
{
    setObjectName(QStringLiteral("imageViewer"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MediaViewerFrame(QStringLiteral("image"), m_item->name.value_or(QString()), url));
}

} // namespace varnok::ui
