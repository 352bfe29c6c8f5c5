#pragma once

#include <mpv/client.h>
#include <mpv/render.h>

#include <QString>

#include <memory>

class QLibrary;

namespace varnok {

// The libmpv functions the player uses, resolved at run time.
struct MpvApi {
    decltype(&mpv_client_api_version) clientApiVersion;
    decltype(&mpv_error_string) errorString;
    decltype(&mpv_free) free;
    decltype(&mpv_create) create;
    decltype(&mpv_initialize) initialize;
    decltype(&mpv_terminate_destroy) terminateDestroy;
    decltype(&mpv_set_option) setOption;
    decltype(&mpv_set_option_string) setOptionString;
    decltype(&mpv_set_property_async) setPropertyAsync;
    decltype(&mpv_command_async) commandAsync;
    decltype(&mpv_observe_property) observeProperty;
    decltype(&mpv_request_log_messages) requestLogMessages;
    decltype(&mpv_wait_event) waitEvent;
    decltype(&mpv_set_wakeup_callback) setWakeupCallback;
    decltype(&mpv_render_context_create) renderContextCreate;
    decltype(&mpv_render_context_set_update_callback) renderContextSetUpdateCallback;
    decltype(&mpv_render_context_update) renderContextUpdate;
    decltype(&mpv_render_context_render) renderContextRender;
    decltype(&mpv_render_context_free) renderContextFree;
};

// libmpv is loaded when the first video is opened, not at start: it pulls in
// the whole codec stack, which an idle client does not need.
// The media service owns the one instance of the program.
class MpvLibrary {
public:
    MpvLibrary();
    ~MpvLibrary();
    MpvLibrary(const MpvLibrary &) = delete;
    MpvLibrary &operator=(const MpvLibrary &) = delete;

    // What libmpv needs of the process: numbers formatted the "C" way. Run
    // once after the application object is made (which sets the locale).
    static void prepareProcess();
    // The functions, loading the library on first use; null when it cannot
    // be loaded (errorString() says why; a failed load is not tried again).
    const MpvApi *api();
    bool isLoaded() const { return m_ok; }
    QString errorString() const { return m_error; }

private:
    bool load();

    std::unique_ptr<QLibrary> m_library;
    MpvApi m_api{};
    bool m_tried = false;
    bool m_ok = false;
    QString m_error;
};

} // namespace varnok
