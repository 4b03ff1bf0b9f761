#include "platform/mpv_library.h"

#include <dlfcn.h>

#include <memory>
#include <mutex>
#include <stdexcept>

namespace {

std::unique_ptr<MpvLibrary> g_library;
std::once_flag g_once;

// Resolves every symbol or reports the first one missing.
bool resolve(void *handle, MpvLibrary &lib, QString &missing)
{
    bool ok = true;
    auto bind = [&](auto &fn, const char *name) {
        if (!ok)
            return;
        fn = reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(handle, name));
        if (!fn) {
            ok = false;
            missing = QString::fromLatin1(name);
        }
    };
#define OSTREL_BIND(name) bind(lib.name, #name)
    OSTREL_BIND(mpv_client_api_version);
    OSTREL_BIND(mpv_error_string);
    OSTREL_BIND(mpv_free);
    OSTREL_BIND(mpv_create);
    OSTREL_BIND(mpv_initialize);
    OSTREL_BIND(mpv_destroy);
    OSTREL_BIND(mpv_terminate_destroy);
    OSTREL_BIND(mpv_set_option_string);
    OSTREL_BIND(mpv_command);
    OSTREL_BIND(mpv_command_node);
    OSTREL_BIND(mpv_command_async);
    OSTREL_BIND(mpv_command_node_async);
    OSTREL_BIND(mpv_set_property);
    OSTREL_BIND(mpv_set_property_string);
    OSTREL_BIND(mpv_set_property_async);
    OSTREL_BIND(mpv_get_property);
    OSTREL_BIND(mpv_get_property_string);
    OSTREL_BIND(mpv_observe_property);
    OSTREL_BIND(mpv_unobserve_property);
    OSTREL_BIND(mpv_free_node_contents);
    OSTREL_BIND(mpv_event_name);
    OSTREL_BIND(mpv_request_event);
    OSTREL_BIND(mpv_request_log_messages);
    OSTREL_BIND(mpv_wait_event);
    OSTREL_BIND(mpv_wakeup);
    OSTREL_BIND(mpv_set_wakeup_callback);
    OSTREL_BIND(mpv_render_context_create);
    OSTREL_BIND(mpv_render_context_set_update_callback);
    OSTREL_BIND(mpv_render_context_update);
    OSTREL_BIND(mpv_render_context_render);
    OSTREL_BIND(mpv_render_context_report_swap);
    OSTREL_BIND(mpv_render_context_free);
#undef OSTREL_BIND
    return ok;
}

std::unique_ptr<MpvLibrary> loadLibrary()
{
    QStringList failures;
    for (const QString &candidate : mpvLibraryCandidates()) {
        void *handle = dlopen(candidate.toLocal8Bit().constData(), RTLD_NOW | RTLD_LOCAL);
        if (!handle) {
            failures << QStringLiteral("%1 (%2)").arg(candidate, QString::fromLocal8Bit(dlerror()));
            continue;
        }
        auto lib = std::make_unique<MpvLibrary>();
        QString missing;
        if (!resolve(handle, *lib, missing)) {
            failures << QStringLiteral("%1 (no symbol %2)").arg(candidate, missing);
            dlclose(handle);
            continue;
        }
        lib->loadedFrom = candidate;
        return lib;   // the handle stays open for the life of the process
    }
    throw std::runtime_error(
        QStringLiteral("Cannot find the libmpv library; tried: %1").arg(failures.join(QStringLiteral("; "))).toStdString());
}

} // namespace

QStringList mpvLibraryCandidates()
{
    QStringList names;
    const QString fromEnv = qEnvironmentVariable("LIBMPV_LIBRARY_PATH");
    if (!fromEnv.isEmpty())
        names << fromEnv;
    names << QStringLiteral("libmpv.so") << QStringLiteral("libmpv.so.2") << QStringLiteral("libmpv.so.1");
    return names;
}

const MpvLibrary &initMpvLibrary()
{
    // A failed load is not cached: call_once runs again after an exception.
    std::call_once(g_once, [] { g_library = loadLibrary(); });
    return *g_library;
}

const MpvLibrary &mpv()
{
    if (!g_library)
        throw std::logic_error("libmpv used before initMpvLibrary()");
    return *g_library;
}
