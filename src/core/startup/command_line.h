#pragma once

#include <QString>
#include <QStringList>

namespace varnok {

// The client's own options. Anything else is left to the toolkit (-platform, ...).
// Read from the raw arguments before the application object exists, so that
// --version and --help answer without a display and without touching any file.
class CommandLine {
public:
    bool version = false;
    bool help = false;
    // --open-route=/home/file_sys --route-extra=/home/public: a location to
    // open once signed in (no control of the program leads to some pages).
    QString openRoute;
    QString routeExtra;

    // `arguments` as main gets them, the program first.
    static CommandLine parse(const QStringList &arguments);
    static CommandLine parse(int argc, const char *const *argv);

    // The text to print and exit with, or empty when the program runs.
    QString earlyAnswer() const;
    static QString versionText();
    static QString helpText();
};

} // namespace varnok
