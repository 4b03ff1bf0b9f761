#include "platform/mpv_library.h"

#include <dlfcn.h>

#include <atomic>
#include <future>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <system_error>
#include <thread>

namespace {

// Set once, when a load succeeded; read from any thread after that.
std::atomic<const MpvLibrary *> g_library{nullptr};
std::mutex g_mutex;
// The load in flight, or its failure until a caller has been told of it;
// each new load gets the next generation.
std::shared_future<const MpvLibrary *> g_loading;
quint64 g_generation = 0;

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
        return lib;   // the handle stays open for the life of the process
    }
    throw std::runtime_error(
        QStringLiteral("Cannot find the libmpv library; tried: %1").arg(failures.join(QStringLiteral("; "))).toStdString());
}

// With g_mutex held.
void startLoading()
{
    if (g_library.load() || g_loading.valid())
        return;
    auto load = std::make_shared<std::packaged_task<const MpvLibrary *()>>([] { return loadLibrary().release(); });
    g_loading = load->get_future().share();
    ++g_generation;
    try {
        // Detached: the future keeps the result, and the thread holds
        // nothing that needs cleaning up.
        std::thread([load] { (*load)(); }).detach();
    } catch (const std::system_error &) {
        (*load)();   // no thread to be had: load here and now
    }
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

void startLoadingMpvLibrary()
{
    std::lock_guard lock(g_mutex);
    startLoading();
}

const MpvLibrary &initMpvLibrary()
{
    for (;;) {
        if (const MpvLibrary *lib = g_library.load())
            return *lib;
        std::shared_future<const MpvLibrary *> loading;
        quint64 generation = 0;
        {
            std::lock_guard lock(g_mutex);
            startLoading();
            loading = g_loading;
            generation = g_generation;
        }
        if (!loading.valid())
            continue;   // loaded by another caller meanwhile
        try {
            const MpvLibrary *lib = loading.get();
            g_library.store(lib);
            return *lib;
        } catch (...) {
            // A failed load is not kept: the next call tries the candidates again.
            std::lock_guard lock(g_mutex);
            if (generation == g_generation)
                g_loading = {};
            throw;
        }
    }
}

const MpvLibrary &mpv()
{
    const MpvLibrary *lib = g_library.load();
    if (!lib)
        throw std::logic_error("libmpv used before initMpvLibrary()");
    return *lib;
}
