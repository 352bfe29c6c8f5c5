#pragma once

#include <QMetaType>

#include <memory>

namespace varnok {
class PathItem;
}

// The extra value of the picture and video routes.
Q_DECLARE_METATYPE(std::shared_ptr<varnok::PathItem>)
