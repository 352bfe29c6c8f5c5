#pragma once

#include <chrono>

namespace varnok::ui {

// Durations of the screens in one place; tests shorten them here.
struct UiDurations {
    std::chrono::milliseconds snackBar{4000};
    std::chrono::milliseconds adminNotice{10000};
    std::chrono::milliseconds routeIn{400};
    std::chrono::milliseconds routeBack{300};
    // A task's highlight after its context menu closes.
    std::chrono::milliseconds menuHighlight{500};
    // The profile's version check after the page starts.
    std::chrono::milliseconds profileVersionCheck{5000};
};

inline UiDurations uiDurations;

} // namespace varnok::ui
