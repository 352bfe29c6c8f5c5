/*
 * Reports a fatal start error on stderr, in the log when there is one, and in a message box that
 * blocks until closed. The box needs an existing QApplication.
 */
#include "app/startup_failure_box.h"

#include "globals.h"
#include "utilities/logger.h"

#include <QMessageBox>
#include <QTimer>

#include <cstdio>

namespace varnok::ui {

void reportStartupFailure(const QString &description)
{
    const QString line = QStringLiteral("varnok_desk could not start: ") + description;
    // Printed first, as this needs neither the logger nor a window.
    std::fprintf(stderr, "%s\n", line.toLocal8Bit().constData());
    if (logger.isSet()) {
        logger->e(line);
        logger->output()->drain(std::chrono::milliseconds(1500));
    }
    // The locales may be what is missing: both languages, fixed.
    QMessageBox box(QMessageBox::Critical, QStringLiteral("Varnok"),
                    QStringLiteral("Varnok 无法启动 / Varnok cannot start"), QMessageBox::Ok);
    box.setObjectName(QStringLiteral("startupFailureBox"));
    box.setInformativeText(description);
    box.setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Unset or not a number reads as 0, which leaves the box open until the user closes it.
    const int timeout = qEnvironmentVariableIntValue("VARNOK_STARTUP_ERROR_TIMEOUT_MS");
    if (timeout > 0)
        QTimer::singleShot(timeout, &box, &QMessageBox::accept);
    box.exec();
}

} // namespace varnok::ui
