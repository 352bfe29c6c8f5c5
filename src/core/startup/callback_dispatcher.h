#pragma once

namespace varnok {

// A second entry point for a context without a window: its own event bus and
// the local store in the documents folder, nothing else. Without the device
// key, the store's secret properties can be neither read nor written there.
void callbackDispatcher();

} // namespace varnok
