#pragma once

class QProcess;

namespace varnok {

// Children we start (the overlay agent, sshfs) must not outlive the client,
// however it ends. Call `bindBeforeStart` before QProcess::start and
// `adoptAfterStart` once it has started.
// Linux: the kernel kills the child when its parent dies (parent-death signal).
// Windows: the child joins a job object that kills its members when the last
// handle to it closes, which happens when our process ends.
void bindBeforeStart(QProcess *process);
void adoptAfterStart(QProcess *process);

} // namespace varnok
