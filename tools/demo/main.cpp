// ostrel-demo: a small catalogue server with generated content, so that the
// app shows filled lists and playable media on a machine that cannot reach
// the real catalogue server. Loopback only.

#include "demo_catalogue.h"
#include "live_stream.h"
#include "served_files.h"

#include <httplib.h>

#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <charconv>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <thread>

namespace fs = std::filesystem;

namespace {

// Used for binding and for the URLs inside the lists, so both name the same address.
constexpr const char *kHost = "127.0.0.1";
constexpr const char *kJson = "application/json; charset=utf-8";   // not compressed by cpp-httplib
constexpr int kMaxRows = 1'000'000;

// The values here hold when an option is not given. rows is optional because 0 is a valid request
// for empty lists and so cannot stand for "not set".
struct Options {
    int port = 8640;
    fs::path data = OSTREL_DEMO_DATA_DIR;
    std::optional<int> rows;
    bool live = true;
};

void printUsage(std::FILE *to)
{
    std::fprintf(to,
                 "Usage: ostrel-demo [--port N] [--data DIR] [--rows N] [--no-live]\n"
                 "Serves the demo catalogue on http://127.0.0.1:N/ (default 8640).\n"
                 "  --port N    port to listen on; 0 picks a free one (printed at start)\n"
                 "  --data DIR  content folder made by tools/demo/generate.sh (default %s)\n"
                 "  --rows N    large catalogue: N generated rows in every list, all pointing\n"
                 "              at the same few media files (0 to %d)\n"
                 "  --no-live   do not run ffmpeg for the live stream\n",
                 OSTREL_DEMO_DATA_DIR, kMaxRows);
}

// The whole text has to be one number within min and max: "80x" fails because parsing stops before
// the end, and "", "+80" and a value too large for int fail in from_chars(). On failure out keeps
// its old value.
bool parseInt(const char *text, int min, int max, int &out)
{
    const char *end = text + std::char_traits<char>::length(text);
    int value = 0;
    const auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || value < min || value > max)
        return false;
    out = value;
    return true;
}

// Returns false after printing what is wrong.
bool parseOptions(int argc, char **argv, Options &o)
{
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        // A value option that stands last fails its own condition and falls through to the final
        // branch, which is why the message there says "unknown or incomplete".
        const bool hasValue = i + 1 < argc;
        if (arg == "-h" || arg == "--help") {
            printUsage(stdout);
            std::exit(0);
        } else if (arg == "--port" && hasValue) {
            // The increment consumes the value, so the loop does not read it as an option next.
            if (!parseInt(argv[++i], 0, 65535, o.port)) {
                std::fprintf(stderr, "ostrel-demo: --port needs a number from 0 to 65535\n");
                return false;
            }
        } else if (arg == "--data" && hasValue) {
            o.data = argv[++i];
        } else if (arg == "--rows" && hasValue) {
            int rows = 0;
            if (!parseInt(argv[++i], 0, kMaxRows, rows)) {
                std::fprintf(stderr, "ostrel-demo: --rows needs a number from 0 to %d\n", kMaxRows);
                return false;
            }
            o.rows = rows;
        } else if (arg == "--no-live") {
            o.live = false;
        } else {
            std::fprintf(stderr, "ostrel-demo: unknown or incomplete option %s\n", arg.c_str());
            printUsage(stderr);
            return false;
        }
    }
    return true;
}

// Used for the short error answers; the body is moved into the response. The long lists go through
// sendShared() instead.
void sendJson(httplib::Response &res, int status, std::string body)
{
    res.status = status;
    res.set_header("Cache-Control", "no-store");
    res.set_content(std::move(body), kJson);
}

// Streams a body that stays in memory for the server's life, without copying
// it per request; cpp-httplib applies Range requests to providers itself.
void sendShared(httplib::Response &res, std::shared_ptr<const std::string> body, const char *type)
{
    const size_t size = body->size();
    res.set_header("Cache-Control", "no-store");
    // The lambda holds its own reference to the body, which therefore lives until the response has
    // been sent.
    res.set_content_provider(size, type, [body](size_t offset, size_t length, httplib::DataSink &sink) {
        // Hands over at most 1 MiB a call, and cpp-httplib calls again with a higher offset until
        // the body is complete. A body of 2.5 MiB takes three calls.
        return sink.write(body->data() + offset, std::min<size_t>(length, 1 << 20));
    });
}

// Streams a file from disk without loading it whole. The stream sits in a shared_ptr because the
// provider is stored in a std::function, which needs a copyable callable.
void sendFile(httplib::Response &res, const fs::path &file, bool live)
{
    // ffmpeg deletes old live segments while the server runs, so a file may vanish after its path
    // was resolved. The open or the size then fails and the answer is 404. A file opened in time
    // can still be read after its name is gone.
    auto in = std::make_shared<std::ifstream>(file, std::ios::binary);
    std::error_code ec;
    const auto size = fs::file_size(file, ec);
    if (!*in || ec) {
        sendJson(res, 404, R"({"error":"not found"})");
        return;
    }
    // The live playlist changes under an unchanged name. no-cache lets a client store it but makes
    // it ask again before each use.
    if (live)
        res.set_header("Cache-Control", "no-cache");
    res.set_content_provider(size_t(size), contentTypeFor(file),
                             [in](size_t offset, size_t length, httplib::DataSink &sink) {
                                 char buffer[64 * 1024];
                                 // A Range request can start anywhere, and each call brings its
                                 // own offset, so the position is set anew every time.
                                 in->seekg(std::streamoff(offset));
                                 // Reads at most 64 KiB a call: 150,000 bytes go out as 65,536,
                                 // 65,536 and 18,928.
                                 in->read(buffer, std::streamsize(std::min(length, sizeof buffer)));
                                 const std::streamsize got = in->gcount();
                                 // False makes cpp-httplib give up the transfer, as when the file
                                 // turns out shorter than the size announced.
                                 return got > 0 && sink.write(buffer, size_t(got));
                             });
}

// Missing files only cause a warning, and the server starts without them. Live entries are skipped
// because their files appear only once ffmpeg is running.
void warnAboutMissingFiles(const std::vector<DemoEntry> &entries, const fs::path &data)
{
    int missing = 0;
    for (const DemoEntry &e : entries) {
        if (e.list == "live")
            continue;
        missing += !fs::exists(data / e.media);
        // An empty thumbnail is allowed and does not count as missing.
        missing += !e.thumbnail.empty() && !fs::exists(data / e.thumbnail);
    }
    if (missing)
        std::fprintf(stderr, "ostrel-demo: %d files of the catalogue are missing in %s (bash tools/demo/generate.sh)\n",
                     missing, data.c_str());
}

} // namespace

// Everything that can fail for good comes before the first thread starts: bad options end with 2,
// missing content, a malformed catalogue or a busy port with 1. After that the main thread only
// waits for a signal and then shuts down in a fixed order.
int main(int argc, char **argv)
{
    Options options;
    if (!parseOptions(argc, argv, options))
        return 2;

    std::error_code ec;
    // Gives an absolute path with symbolic links resolved, and fails when the folder does not
    // exist.
    const fs::path data = fs::canonical(options.data, ec);
    if (ec || !fs::exists(data / "catalogue.txt")) {
        std::fprintf(stderr, "ostrel-demo: no demo content in %s; make it with: bash tools/demo/generate.sh\n",
                     options.data.c_str());
        return 1;
    }
    std::vector<DemoEntry> entries;
    try {
        entries = loadDemoEntries(data / "catalogue.txt");
    } catch (const std::exception &e) {
        std::fprintf(stderr, "ostrel-demo: %s\n", e.what());
        return 1;
    }
    warnAboutMissingFiles(entries, data);

    // Every thread started from here on inherits this mask, so the signals
    // reach only the sigwait below.
    sigset_t stopSignals;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigaddset(&stopSignals, SIGHUP);
    // sigwait() needs the signals blocked in this thread as well; otherwise their default action
    // would end the process before the cleanup at the end of main.
    pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);

    httplib::Server server;
    // cpp-httplib's default sets SO_REUSEPORT, which lets a second server bind
    // a port already in use and take half of its connections.
    server.set_socket_options([](int sock) {
        const int yes = 1;
        ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
    int port = options.port;
    // Port 0 lets the system choose, and the chosen number comes back as the result. Both branches
    // report failure as -1.
    if (port == 0)
        port = server.bind_to_any_port(kHost);
    else if (!server.bind_to_port(kHost, port))
        port = -1;
    if (port < 0) {
        std::fprintf(stderr, "ostrel-demo: cannot listen on %s:%d (is the port in use?)\n", kHost, options.port);
        return 1;
    }

    // The lists name the server itself, so they are built once the port is known.
    const std::string baseUrl = "http://" + std::string(kHost) + ":" + std::to_string(port) + "/";
    const auto buildStart = std::chrono::steady_clock::now();
    DemoLists lists = buildDemoLists(entries, baseUrl, options.rows);
    const auto buildMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now()
                                                                               - buildStart).count();
    // Requests are handled on several threads. The map and its strings are const once built, so
    // they can be read without a lock.
    const std::map<std::string, std::shared_ptr<const std::string>> answers{
        {"Message.Livestream.List", std::make_shared<const std::string>(std::move(lists.live))},
        {"Message.Video.List", std::make_shared<const std::string>(std::move(lists.video))},
        {"Message.Audio.List", std::make_shared<const std::string>(std::move(lists.audio))},
    };

    // One handler takes every GET: "/" selects a list by the parameter s, and other paths name
    // files. It captures locals of main by reference, so the listener has to be joined before main
    // returns.
    server.Get(".*", [&](const httplib::Request &req, httplib::Response &res) {
        if (req.path == "/") {
            // A missing parameter reads as an empty string, which is no key of the map, so it gets
            // the 400 answer too.
            const std::string action = req.get_param_value("s");
            const auto it = answers.find(action);
            if (it == answers.end()) {
                sendJson(res, 400, R"({"error":"unknown list","s":)" + jsonString(action) + "}");
                return;
            }
            sendShared(res, it->second, kJson);
            return;
        }
        const std::optional<fs::path> file = resolveServedFile(data, req.path);
        if (!file) {
            // The same answer as in sendFile(), so a client cannot tell a refused path from a
            // missing file.
            sendJson(res, 404, R"({"error":"not found"})");
            return;
        }
        sendFile(res, *file, req.path.starts_with("/live/"));
    });

    // Constructed even with --no-live, which lets the shutdown call stop() without a test; it
    // returns at once when nothing was started.
    LiveStream live(data / "live", OSTREL_DEMO_FONT);
    if (options.live) {
        try {
            live.start();
        } catch (const std::exception &e) {
            // A failed start is not fatal, since the lists and the other media do not depend on
            // it.
            std::fprintf(stderr, "ostrel-demo: no live stream: %s\n", e.what());
        }
    }

    // Lets the wait below end when listening fails at once, because is_running() might then never
    // be seen as true.
    std::atomic<bool> listenerEnded{false};
    std::thread listener([&server, &listenerEnded] {
        // Blocks until the server stops, which is why it has a thread of its own while main waits
        // for signals.
        if (!server.listen_after_bind())
            std::fprintf(stderr, "ostrel-demo: the server stopped listening\n");
        listenerEnded = true;
        ::kill(::getpid(), SIGTERM);   // wakes the sigwait below either way
    });
    // Holds back the line printed below until the server runs or has failed.
    while (!server.is_running() && !listenerEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));

    const auto count = [&](const char *list) {
        if (options.rows)
            return *options.rows;
        return int(std::count_if(entries.begin(), entries.end(), [&](const DemoEntry &e) { return e.list == list; }));
    };
    std::printf("ostrel-demo: serving %s (%d live, %d video, %d audio rows, built in %lld ms) from %s%s\n",
                baseUrl.c_str(), count("live"), count("video"), count("audio"), static_cast<long long>(buildMs),
                data.c_str(), options.live ? "" : ", no live stream");
    // Output to a pipe is buffered in full, and main blocks next, so without the flush a script
    // waiting for the port would see nothing.
    std::fflush(stdout);

    int received = 0;
    // Returns for any of the three blocked signals, including the SIGTERM that the listener thread
    // sends when it ends by itself.
    sigwait(&stopSignals, &received);
    // Serving ends before live.stop() deletes the stream's files, so no request is still reading
    // the folder. The listener sends its SIGTERM on this path too; the signal is blocked and
    // merely stays pending.
    server.stop();
    listener.join();
    live.stop();
    return 0;
}
