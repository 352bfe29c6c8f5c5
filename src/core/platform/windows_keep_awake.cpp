/*
 * Asks Windows to keep the system and display on, or withdraws that request, through a replaceable
 * function; without one, as on other systems by default, apply does nothing.
 */
#include "platform/windows_keep_awake.h"

#include "globals.h"
#include "utilities/logger.h"

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace varnok {

namespace {

WindowsKeepAwake::SetExecutionState systemCall()
{
#ifdef Q_OS_WIN
    return [](quint32 flags) { return quint32(SetThreadExecutionState(EXECUTION_STATE(flags))); };
#else
    return {};
#endif
}

} // namespace

WindowsKeepAwake::WindowsKeepAwake(SetExecutionState call, QObject *parent)
    : KeepAwake(parent), m_call(call ? std::move(call) : systemCall())
{
}

// On passes 0x80000003, the three flags together; off passes 0x80000000 alone, which clears the
// earlier request.
void WindowsKeepAwake::apply(bool on)
{
    if (!m_call)
        return;
    // The state belongs to the calling thread: always the UI thread here.
    const quint32 flags = on ? (esContinuous | esSystemRequired | esDisplayRequired) : esContinuous;
    if (m_call(flags) == 0)
        logger->w(QStringLiteral("err on keep awake: the execution state was not set"));
}

} // namespace varnok
