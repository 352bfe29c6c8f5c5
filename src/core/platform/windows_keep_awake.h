#pragma once

#include "platform/keep_awake.h"

#include <functional>

namespace varnok {

// Windows: the thread execution state. While held, the display and the
// system stay on; withdrawn, only the continuous flag is left.
class WindowsKeepAwake : public KeepAwake {
    Q_OBJECT
public:
    // The call that sets the execution state: answers the previous state, 0 on failure.
    using SetExecutionState = std::function<quint32(quint32 flags)>;

    static constexpr quint32 esContinuous = 0x80000000u;
    static constexpr quint32 esSystemRequired = 0x00000001u;
    static constexpr quint32 esDisplayRequired = 0x00000002u;

    // By default the system's call (nothing where there is none); tests pass their own.
    explicit WindowsKeepAwake(SetExecutionState call = {}, QObject *parent = nullptr);

protected:
    void apply(bool on) override;

private:
    SetExecutionState m_call;
};

} // namespace varnok
