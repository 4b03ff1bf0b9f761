#pragma once

#include <mpv/client.h>
#include <mpv/render_gl.h>

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// libmpv is loaded at run time so that the app names the library it found in
// its error message instead of failing in the dynamic linker, and so that
// LIBMPV_LIBRARY_PATH can point at another build.
struct MpvLibrary {
#define OSTREL_MPV_FN(name) decltype(&::name) name = nullptr
    OSTREL_MPV_FN(mpv_client_api_version);
    OSTREL_MPV_FN(mpv_error_string);
    OSTREL_MPV_FN(mpv_free);
    OSTREL_MPV_FN(mpv_create);
    OSTREL_MPV_FN(mpv_initialize);
    OSTREL_MPV_FN(mpv_destroy);
    OSTREL_MPV_FN(mpv_terminate_destroy);
    OSTREL_MPV_FN(mpv_set_option_string);
    OSTREL_MPV_FN(mpv_command);
    OSTREL_MPV_FN(mpv_command_node);
    OSTREL_MPV_FN(mpv_command_async);
    OSTREL_MPV_FN(mpv_command_node_async);
    OSTREL_MPV_FN(mpv_set_property);
    OSTREL_MPV_FN(mpv_set_property_string);
    OSTREL_MPV_FN(mpv_set_property_async);
    OSTREL_MPV_FN(mpv_get_property);
    OSTREL_MPV_FN(mpv_get_property_string);
    OSTREL_MPV_FN(mpv_observe_property);
    OSTREL_MPV_FN(mpv_unobserve_property);
    OSTREL_MPV_FN(mpv_free_node_contents);
    OSTREL_MPV_FN(mpv_event_name);
    OSTREL_MPV_FN(mpv_request_event);
    OSTREL_MPV_FN(mpv_request_log_messages);
    OSTREL_MPV_FN(mpv_wait_event);
    OSTREL_MPV_FN(mpv_wakeup);
    OSTREL_MPV_FN(mpv_set_wakeup_callback);
    OSTREL_MPV_FN(mpv_render_context_create);
    OSTREL_MPV_FN(mpv_render_context_set_update_callback);
    OSTREL_MPV_FN(mpv_render_context_update);
    OSTREL_MPV_FN(mpv_render_context_render);
    OSTREL_MPV_FN(mpv_render_context_report_swap);
    OSTREL_MPV_FN(mpv_render_context_free);
#undef OSTREL_MPV_FN
};

// The libraries (DT_NEEDED names) a 64-bit ELF shared library at `path`
// needs, in its own order; empty for a file that is not one, or is cut short.
[[nodiscard]] QList<QByteArray> neededLibraries(const QString &path);

// The names tried, in order: LIBMPV_LIBRARY_PATH when it is set, then the
// usual sonames of this platform.
[[nodiscard]] QStringList mpvLibraryCandidates();

// Starts loading libmpv on a thread of its own and returns at once, so that
// its few hundred shared libraries load while start-up goes on; they load one
// at a time (those needed first), so the toolkit's own loads meanwhile wait
// for one library, not all of them. Does nothing when libmpv is loaded or
// being loaded.
void startLoadingMpvLibrary();

// Loads libmpv once per process, or waits for the load that
// startLoadingMpvLibrary() started. Throws std::runtime_error naming every
// candidate tried (and why each failed) when none loads or a symbol is
// missing. Any thread.
const MpvLibrary &initMpvLibrary();

// The library loaded by initMpvLibrary(); throws if it has not been loaded.
[[nodiscard]] const MpvLibrary &mpv();
