// Start-up of the app against a bare Qt Quick window of the same size
// (bench_startup_bare), alone and with libmpv preloaded: time from exec to
// the window being mapped and to its first drawn frame, and resident memory
// 3 s after mapping. The programs run in turn, each after one warm-up run,
// in one home folder, the app against a small catalogue served on loopback;
// each round also starts the app once in an empty home (a first start). Needs an X server with no
// window manager:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench_startup [rounds [app]]
// (app: another build of the app to run instead of this build's).
#include "bench_support.h"

#include <httplib.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTextStream>

#include <xcb/xcb.h>

#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <poll.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kDefaultRounds = 7;
constexpr auto kMemoryAfter = std::chrono::seconds(3);
constexpr auto kGiveUp = std::chrono::seconds(30);

double msSince(Clock::time_point t0, Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(t - t0).count();
}

// The lists the app downloads at start: a few rows each, the thumbnails
// served by the same server.
std::string catalogueList(const std::string &which, const std::string &base)
{
    std::string out = "{\"data\":[";
    const int rows = which == "Message.Livestream.List" ? 3 : 12;
    for (int i = 1; i <= rows; ++i) {
        const std::string n = std::to_string(i);
        if (i > 1)
            out += ',';
        if (which == "Message.Livestream.List") {
            out += "{\"id\":" + n + ",\"title\":\"主日崇拜 " + n + "\",\"url\":\"" + base + "live/" + n + ".m3u8\"}";
            continue;
        }
        out += "{\"id\":" + n + ",\"number\":\"第" + n + "篇\",\"year\":\"" + std::to_string(2020 + i % 4)
               + "\",\"title\":\"讲道第" + n + "篇：因信称义\",\"speaker\":\"传道人" + std::to_string(i % 4)
               + "\",\"attribution\":\"讲道\",\"license\":\"CC BY\",\"url\":\"" + base + "media/" + n
               + ".mp3\",\"thumbnail\":\"" + base + "thumbs/" + n + ".jpg\"}";
    }
    return out + "]}";
}

class CatalogueServer
{
public:
    CatalogueServer()
    {
        QFile cover(QStringLiteral(OSTREL_SOURCE_DIR "/assets/img/cover.jpg"));
        if (cover.open(QIODevice::ReadOnly))
            _cover = cover.readAll().toStdString();
        _port = _server.bind_to_any_port("127.0.0.1");
        _base = "http://127.0.0.1:" + std::to_string(_port) + "/";
        _server.Get("/", [this](const httplib::Request &req, httplib::Response &res) {
            res.set_content(catalogueList(req.get_param_value("s"), _base), "application/json");
        });
        _server.Get(R"(/thumbs/\d+\.jpg)", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(_cover, "image/jpeg");
        });
        _thread = std::thread([this] { _server.listen_after_bind(); });
    }
    ~CatalogueServer()
    {
        _server.stop();
        _thread.join();
    }
    [[nodiscard]] std::string baseUrl() const { return _base; }

private:
    httplib::Server _server;
    std::string _cover;
    std::string _base;
    int _port = 0;
    std::thread _thread;
};

struct Run {
    double mapped = NAN;   // ms from exec
    double drawn = NAN;    // ms from exec to the first change of the window's pixels
    double rssMb = NAN;    // at kMemoryAfter after mapping
    double cpuMs = NAN;    // processor time the process had used when its window was mapped
};

// Watches the root window for top-level windows being mapped.
class Display
{
public:
    Display()
    {
        _c = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(_c))
            throw std::runtime_error("cannot connect to the X server (run under xvfb-run)");
        _root = xcb_setup_roots_iterator(xcb_get_setup(_c)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(_c, _root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(_c);
    }
    ~Display() { xcb_disconnect(_c); }

    void drain()
    {
        while (xcb_generic_event_t *e = xcb_poll_for_event(_c))
            free(e);
    }

    // The next top-level window of at least 200x200 that is mapped, or none
    // when `alive` turns false or the deadline passes.
    template <typename Alive>
    std::optional<xcb_window_t> waitForMap(Clock::time_point deadline, Alive alive)
    {
        while (Clock::now() < deadline && alive()) {
            xcb_generic_event_t *e = xcb_poll_for_event(_c);
            if (!e) {
                pollfd p{xcb_get_file_descriptor(_c), POLLIN, 0};
                poll(&p, 1, 20);
                continue;
            }
            const bool mapped = (e->response_type & 0x7f) == XCB_MAP_NOTIFY;
            const xcb_window_t window = mapped ? reinterpret_cast<xcb_map_notify_event_t *>(e)->window : 0;
            free(e);
            if (!mapped)
                continue;
            xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(_c, xcb_get_geometry(_c, window), nullptr);
            const bool big = g && g->width >= 200 && g->height >= 200;
            if (g) {
                _width = g->width;
                _height = g->height;
            }
            free(g);
            if (big)
                return window;
        }
        return std::nullopt;
    }

    // A few full-width lines of the window's pixels: enough to tell the
    // first frame from the empty window.
    std::string sample(xcb_window_t window)
    {
        std::string pixels;
        for (int k = 1; k <= 7; ++k) {
            const int16_t y = int16_t(_height * k / 8);
            xcb_get_image_reply_t *img = xcb_get_image_reply(
                _c, xcb_get_image(_c, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, y, _width, 1, ~0u), nullptr);
            if (!img)
                return {};
            pixels.append(reinterpret_cast<const char *>(xcb_get_image_data(img)), xcb_get_image_data_length(img));
            free(img);
        }
        return pixels;
    }

private:
    xcb_connection_t *_c = nullptr;
    xcb_window_t _root = 0;
    uint16_t _width = 0;
    uint16_t _height = 0;
};

double residentMb(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return NAN;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("VmRSS:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return NAN;
}

// User and system time of all the process's threads, in clock ticks
// (usually 10 ms): the work start-up took, whatever else ran on the machine.
double cpuMs(pid_t pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return NAN;
    const QByteArray line = stat.readAll();
    // The fields after the command name, which may hold spaces, from field 3 on.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    if (fields.size() < 13)
        return NAN;
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) * 1000.0 / sysconf(_SC_CLK_TCK);
}

class Runner
{
public:
    explicit Runner(const std::string &catalogueUrl) : _catalogueUrl(catalogueUrl)
    {
        for (char **e = environ; *e; ++e) {
            const std::string var(*e);
            bool drop = false;
            for (const char *name : {"HOME=", "XDG_RUNTIME_DIR=", "XDG_CONFIG_HOME=", "XDG_CACHE_HOME=",
                                     "XDG_DATA_HOME=", "OSTREL_CATALOGUE_URL="})
                drop = drop || var.rfind(name, 0) == 0;
            if (!drop)
                _env.push_back(var);
        }
    }

    // Runs `program` (with `argument` when not null) with `home` as its home folder.
    Run run(const char *program, const QString &home, const char *argument = nullptr)
    {
        const QByteArray runtimeDir = (home + QStringLiteral("/runtime")).toLocal8Bit();
        QDir().mkpath(QString::fromLocal8Bit(runtimeDir));
        QFile::setPermissions(QString::fromLocal8Bit(runtimeDir),
                              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        std::vector<std::string> env = _env;
        env.push_back("HOME=" + home.toStdString());
        env.push_back("XDG_RUNTIME_DIR=" + runtimeDir.toStdString());
        env.push_back("OSTREL_CATALOGUE_URL=" + _catalogueUrl);
        const std::string log = (home + QStringLiteral("/run.log")).toStdString();
        std::vector<char *> envp;
        for (std::string &v : env)
            envp.push_back(v.data());
        envp.push_back(nullptr);
        char *argv[] = {const_cast<char *>(program), const_cast<char *>(argument), nullptr};
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 1, log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
        posix_spawn_file_actions_adddup2(&files, 1, 2);

        _display.drain();
        Run result;
        pid_t pid = 0;
        const Clock::time_point t0 = Clock::now();
        if (posix_spawn(&pid, program, &files, nullptr, argv, envp.data()) != 0)
            throw std::runtime_error(std::string("cannot start ") + program);
        posix_spawn_file_actions_destroy(&files);
        bool exited = false;
        auto alive = [&] {
            int status = 0;
            exited = exited || waitpid(pid, &status, WNOHANG) == pid;
            return !exited;
        };
        const std::optional<xcb_window_t> window = _display.waitForMap(t0 + kGiveUp, alive);
        if (window) {
            const Clock::time_point mapped = Clock::now();
            result.mapped = msSince(t0, mapped);
            result.cpuMs = cpuMs(pid);
            const std::string empty = _display.sample(*window);
            while (Clock::now() < mapped + kMemoryAfter && alive()) {
                const std::string now = _display.sample(*window);
                if (!now.empty() && now != empty) {
                    result.drawn = msSince(t0, Clock::now());
                    break;
                }
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
            }
            std::this_thread::sleep_until(mapped + kMemoryAfter);
            result.rssMb = residentMb(pid);
        }
        if (!exited) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
        if (!window)
            throw std::runtime_error(std::string(program) + " showed no window; its output is in " + log);
        _display.drain();
        return result;
    }

private:
    std::string _catalogueUrl;
    std::vector<std::string> _env;
    Display _display;
};

struct Series {
    QList<double> mapped, drawn, rss, cpu;
    void add(const Run &r)
    {
        mapped << r.mapped;
        cpu << r.cpuMs;
        drawn << r.drawn;   // NaN when no change of the window's pixels was seen
        rss << r.rssMb;
    }
};

QList<double> seen(const QList<double> &v)
{
    QList<double> out;
    std::copy_if(v.begin(), v.end(), std::back_inserter(out), [](double x) { return !std::isnan(x); });
    return out;
}

QString range(QList<double> v)
{
    v = seen(v);
    if (v.isEmpty())
        return QStringLiteral("none");
    return QStringLiteral("%1 (%2-%3)")
        .arg(ms(median(v)), QString::number(*std::min_element(v.begin(), v.end()), 'f', 1),
             QString::number(maximum(v), 'f', 1));
}

QString mb(double v)
{
    return QString::number(v, 'f', 1) + QStringLiteral(" MB");
}

// The median of the rounds' own ratios: the two runs of a round follow each
// other, so they share whatever else the machine was doing at the time.
QString ratio(const QList<double> &ours, const QList<double> &base)
{
    QList<double> ratios;
    for (qsizetype i = 0; i < std::min(ours.size(), base.size()); ++i) {
        if (!std::isnan(ours.at(i)) && !std::isnan(base.at(i)))
            ratios << ours.at(i) / base.at(i);
    }
    return ratios.isEmpty() ? QStringLiteral("none") : QString::number(median(ratios), 'f', 2);
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int rounds = argc > 1 ? std::max(1, atoi(argv[1])) : kDefaultRounds;
    QTextStream out(stdout);
    try {
        CatalogueServer server;
        QTemporaryDir home;
        Runner runner(server.baseUrl());
        const char *const bare = OSTREL_BARE_WINDOW;
        const char *const ours = argc > 2 ? argv[2] : OSTREL_APP;
        // Warm-up: shader, font and image caches, and the first catalogue download.
        runner.run(bare, home.path());
        runner.run(bare, home.path(), "--preload-libmpv");
        runner.run(ours, home.path());
        Series b, p, o, first;
        for (int i = 0; i < rounds; ++i) {
            b.add(runner.run(bare, home.path()));
            p.add(runner.run(bare, home.path(), "--preload-libmpv"));
            o.add(runner.run(ours, home.path()));
            QTemporaryDir empty;   // a first start: no settings, store or caches of ours
            first.add(runner.run(ours, empty.path()));
        }
        auto med = [](const QList<double> &v) { return seen(v).isEmpty() ? double(NAN) : median(seen(v)); };
        out << "window 1000x720, " << rounds
            << " alternating rounds after one warm-up run each (medians, min-max; each ratio is the median of the "
               "rounds' own ratios)\n";
        auto line = [&](const char *name, const Series &s) {
            out << name << ": mapped " << range(s.mapped) << ", first frame drawn " << range(s.drawn) << ", resident "
                << mb(med(s.rss)) << ", processor time until mapped " << ms(med(s.cpu)) << "\n";
        };
        line("bare Qt Quick window", b);
        line("bare Qt Quick window, libmpv preloaded", p);
        line("app on a 3/12/12-row catalogue", o);
        line("app, first start in an empty home", first);
        out << "processor time until the window is mapped: ours " << ms(med(o.cpu)) << ", bare window "
            << ms(med(b.cpu)) << ", ratio " << ratio(o.cpu, b.cpu) << "\n";
        out << "first frame drawn after exec: ours " << ms(med(o.drawn)) << ", bare window " << ms(med(b.drawn))
            << ", ratio " << ratio(o.drawn, b.drawn) << "\n";
        out << "resident memory 3 s after mapping: ours " << mb(med(o.rss)) << ", bare window " << mb(med(b.rss))
            << ", ratio " << ratio(o.rss, b.rss) << "\n";
        out << "window mapped after exec: ours " << ms(med(o.mapped)) << ", bare window " << ms(med(b.mapped))
            << ", ratio " << ratio(o.mapped, b.mapped) << "\n";
        out << "window mapped after exec: ours " << ms(med(o.mapped)) << ", bare window with libmpv preloaded "
            << ms(med(p.mapped)) << ", ratio " << ratio(o.mapped, p.mapped) << "\n";
        out << "window mapped after exec, first start in an empty home against a warm start: "
            << ms(med(first.mapped)) << " against " << ms(med(o.mapped)) << ", ratio " << ratio(first.mapped, o.mapped)
            << "\n";
    } catch (const std::exception &e) {
        out.flush();
        QTextStream(stderr) << "bench_startup: " << e.what() << "\n";
        return 1;
    }
    return 0;
}
