#pragma once

#include <QString>

namespace varnok::ui {

// Tells the user that the program cannot start and why, in a message box,
// and logs it (or prints it when the logger does not exist yet).
// VARNOK_STARTUP_ERROR_TIMEOUT_MS closes the box by itself (unattended runs).
void reportStartupFailure(const QString &description);

} // namespace varnok::ui
