#pragma once

#include <QCoroTask>
#include <QString>

namespace varnok {

// What opening a local file with its default application came to.
struct OpenOutcome {
    bool done = false;
    QString type;    // "done", "fileNotFound", "noAppToOpen", "error"
    QString message; // shown to the user when not done
};

// Opens local files with the system's default application and knows the
// user's downloads folder. The native form starts the system's opener with
// an argument list; tests set a form that only records.
class FileOpener {
public:
    virtual ~FileOpener() = default;
    virtual QCoro::Task<OpenOutcome> open(QString localPath);
    virtual QString downloadsFolder() const;
};

} // namespace varnok
