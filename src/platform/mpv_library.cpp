#include "platform/mpv_library.h"

#include <QByteArray>
#include <QFile>
#include <QSet>

#include <dlfcn.h>
#include <elf.h>
#include <link.h>

#include <atomic>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <vector>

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


// Where a bare library name would be found: LD_LIBRARY_PATH, then the
// folders of the libraries loaded already (the system's own).
QStringList librarySearchFolders()
{
    QStringList folders = qEnvironmentVariable("LD_LIBRARY_PATH").split(u':', Qt::SkipEmptyParts);
    dl_iterate_phdr(
        [](dl_phdr_info *info, size_t, void *out) {
            const QString path = QString::fromLocal8Bit(info->dlpi_name);
            const qsizetype slash = path.lastIndexOf(u'/');
            auto *list = static_cast<QStringList *>(out);
            if (slash > 0 && !list->contains(path.left(slash)))
                list->append(path.left(slash));
            return 0;
        },
        &folders);
    return folders;
}

// Loads the libraries `candidate` needs one at a time, those they need first.
// The dynamic loader runs one load at a time: as a single load, libmpv's few
// hundred libraries would hold up every other load in the process (the
// toolkit's plugins) until the last is in; one by one, another load waits
// for one library at most. A library that cannot be found or loaded alone
// is left to the load of `candidate`, which says what is wrong.
void loadDependenciesOneByOne(const QString &candidate)
{
    const QStringList folders = librarySearchFolders();
    auto find = [&](const QByteArray &name) -> QString {
        if (name.contains('/'))
            return QString::fromLocal8Bit(name);
        for (const QString &folder : folders) {
            const QString path = folder + u'/' + QString::fromLocal8Bit(name);
            if (QFile::exists(path))
                return path;
        }
        return {};
    };
    QSet<QByteArray> seen;
    std::function<void(const QByteArray &, bool)> visit = [&](const QByteArray &name, bool load) {
        if (seen.contains(name))
            return;
        seen.insert(name);
        if (void *loaded = dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL | RTLD_NOLOAD)) {
            dlclose(loaded);   // the probe took a reference of its own
            return;            // loaded already, with all it needs
        }
        const QString path = find(name);
        if (!path.isEmpty())
            for (const QByteArray &needed : neededLibraries(path))
                visit(needed, true);
        // Each stays loaded: libmpv's own load finds it there.
        if (load && !dlopen(name.constData(), RTLD_NOW | RTLD_LOCAL))
            dlerror();
    };
    // A libmpv named by its path may bring libraries of its own beside it
    // (found through its own search path): loading them here by name could
    // pick the system's copies instead.
    if (candidate.contains(u'/'))
        return;
    visit(candidate.toLocal8Bit(), false);
}

std::unique_ptr<MpvLibrary> loadLibrary()
{
    QStringList failures;
    for (const QString &candidate : mpvLibraryCandidates()) {
        loadDependenciesOneByOne(candidate);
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

QList<QByteArray> neededLibraries(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = file.size();
    const uchar *data = file.map(0, size);
    if (!data || size < qint64(sizeof(Elf64_Ehdr)) || std::memcmp(data, ELFMAG, SELFMAG) != 0
        || data[EI_CLASS] != ELFCLASS64)
        return {};
    Elf64_Ehdr eh;
    std::memcpy(&eh, data, sizeof eh);
    auto within = [&](quint64 offset, quint64 length) { return offset <= quint64(size) && length <= quint64(size) - offset; };
    if (eh.e_phentsize != sizeof(Elf64_Phdr) || !within(eh.e_phoff, quint64(eh.e_phnum) * sizeof(Elf64_Phdr)))
        return {};
    std::vector<Elf64_Phdr> ph(eh.e_phnum);
    std::memcpy(ph.data(), data + eh.e_phoff, ph.size() * sizeof(Elf64_Phdr));
    // Addresses in the dynamic section are virtual: map them back to the file.
    auto fileOffset = [&](quint64 address) -> std::optional<quint64> {
        for (const Elf64_Phdr &p : ph)
            if (p.p_type == PT_LOAD && address >= p.p_vaddr && address - p.p_vaddr < p.p_filesz)
                return p.p_offset + (address - p.p_vaddr);
        return std::nullopt;
    };
    for (const Elf64_Phdr &p : ph) {
        if (p.p_type != PT_DYNAMIC || !within(p.p_offset, p.p_filesz))
            continue;
        const qsizetype count = qsizetype(p.p_filesz / sizeof(Elf64_Dyn));
        std::vector<Elf64_Dyn> dyn(count);
        std::memcpy(dyn.data(), data + p.p_offset, dyn.size() * sizeof(Elf64_Dyn));
        std::optional<quint64> strtab;
        quint64 strsz = 0;
        for (const Elf64_Dyn &d : dyn) {
            if (d.d_tag == DT_STRTAB)
                strtab = fileOffset(d.d_un.d_ptr);
            else if (d.d_tag == DT_STRSZ)
                strsz = d.d_un.d_val;
        }
        if (!strtab || !within(*strtab, strsz))
            return {};
        QList<QByteArray> names;
        for (const Elf64_Dyn &d : dyn) {
            if (d.d_tag != DT_NEEDED || d.d_un.d_val >= strsz)
                continue;
            const char *name = reinterpret_cast<const char *>(data + *strtab + d.d_un.d_val);
            names << QByteArray(name, qsizetype(strnlen(name, strsz - d.d_un.d_val)));
        }
        return names;
    }
    return {};
}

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
