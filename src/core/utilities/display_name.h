#pragma once

#include <QString>

namespace varnok {

// A name from outside (a file, a server, a task, a stick) as the screen shows it:
// the bidirectional embedding, override and isolate controls are replaced by
// U+FFFD, so that "invoice<RLO>fdp.exe" cannot pass for "invoiceexe.pdf".
// The name itself (paths, requests) stays as the server sent it.
QString displayName(const QString &name);

} // namespace varnok
