#pragma once

#include <chrono>

namespace varnok::ui {

// Durations of the screens in one place; tests shorten them here.
struct UiDurations {
    std::chrono::milliseconds snackBar{4000};
    std::chrono::milliseconds adminNotice{10000};
    std::chrono::milliseconds routeIn{400};
    std::chrono::milliseconds routeBack{300};
};

inline UiDurations uiDurations;

} // namespace varnok::ui
