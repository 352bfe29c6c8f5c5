/*
 * Loads libmpv at run time and fills a table with its functions. The first call of api() sets the
 * number locale, loads the library, resolves each name and checks the version; later calls return
 * the remembered outcome.
 */
#include "services/media/mpv_library.h"

#include "utilities/library_loader.h"

#include <QLibrary>

#include <clocale>

namespace varnok {

namespace {

// The target's own type decides the cast, so a pointer gets the signature declared in MpvApi. The
// error keeps the first missing name, as later ones find it already filled.
template <typename F>
bool resolve(QLibrary &library, const char *name, F &target, QString &error)
{
    target = reinterpret_cast<F>(library.resolve(name));
    if (!target && error.isEmpty())
        error = QStringLiteral("libmpv has no %1").arg(QLatin1String(name));
    return target != nullptr;
}

} // namespace

MpvLibrary::MpvLibrary() = default;
MpvLibrary::~MpvLibrary() = default;

bool MpvLibrary::load()
{
    m_library = std::make_unique<QLibrary>();
#ifdef Q_OS_WIN
    m_library->setFileName(LibraryLoader::windowsFile(QStringLiteral("mpv"), 2));
#else
    m_library->setFileNameAndVersion(QStringLiteral("mpv"), 2);
#endif
    if (!m_library->load()) {
        m_error = m_library->errorString();
        return false;
    }
    QLibrary &lib = *m_library;
    MpvApi &a = m_api;
    QString &e = m_error;
    // The &= below does not short-circuit, so every name is looked up even after one is missing.
    bool ok = resolve(lib, "mpv_client_api_version", a.clientApiVersion, e);
    ok &= resolve(lib, "mpv_error_string", a.errorString, e);
    ok &= resolve(lib, "mpv_free", a.free, e);
    ok &= resolve(lib, "mpv_create", a.create, e);
    ok &= resolve(lib, "mpv_initialize", a.initialize, e);
    ok &= resolve(lib, "mpv_terminate_destroy", a.terminateDestroy, e);
    ok &= resolve(lib, "mpv_set_option", a.setOption, e);
    ok &= resolve(lib, "mpv_set_option_string", a.setOptionString, e);
    ok &= resolve(lib, "mpv_set_property_async", a.setPropertyAsync, e);
    ok &= resolve(lib, "mpv_command_async", a.commandAsync, e);
    ok &= resolve(lib, "mpv_observe_property", a.observeProperty, e);
    ok &= resolve(lib, "mpv_request_log_messages", a.requestLogMessages, e);
    ok &= resolve(lib, "mpv_wait_event", a.waitEvent, e);
    ok &= resolve(lib, "mpv_set_wakeup_callback", a.setWakeupCallback, e);
    ok &= resolve(lib, "mpv_render_context_create", a.renderContextCreate, e);
    ok &= resolve(lib, "mpv_render_context_set_update_callback", a.renderContextSetUpdateCallback, e);
    ok &= resolve(lib, "mpv_render_context_update", a.renderContextUpdate, e);
    ok &= resolve(lib, "mpv_render_context_render", a.renderContextRender, e);
    ok &= resolve(lib, "mpv_render_context_free", a.renderContextFree, e);
    if (!ok)
        return false;
    // The major version is the ABI: a library of another one would misread our structures.
    const unsigned long version = a.clientApiVersion();
    // The major number sits in the upper 16 bits: 2.1 is 0x20001 and passes, while 3.0 is 0x30000
    // and is refused.
    if (MPV_MAKE_VERSION(2, 0) > version || version >= MPV_MAKE_VERSION(3, 0)) {
        e = QStringLiteral("libmpv client API %1.%2 is not supported").arg(version >> 16).arg(version & 0xFFFF);
        return false;
    }
    return true;
}

void MpvLibrary::prepareProcess()
{
    // mpv_create returns null under another numeric locale. The setting holds for the whole
    // process.
    std::setlocale(LC_NUMERIC, "C");
}

const MpvApi *MpvLibrary::api()
{
    if (!m_tried) {
        m_tried = true;
        prepareProcess();
        m_ok = load();
    }
    // After a failed load the table may be partly filled, so callers get null instead of it.
    return m_ok ? &m_api : nullptr;
}

} // namespace varnok
