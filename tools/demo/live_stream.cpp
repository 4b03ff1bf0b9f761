/*
 * Keeps an ffmpeg child running that writes a rolling HLS stream into a folder. start() launches a
 * monitor thread, which spawns the child, waits for it to end and decides on a restart; stop()
 * signals the child, waits for the thread and clears the folder. _mutex guards _pid, _stopping and
 * _supervising, which both threads use, and _changed wakes whichever side waits on a flag. _ffmpeg
 * is set before the thread starts, so spawn() reads it without the lock.
 */
#include "live_stream.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <vector>

namespace fs = std::filesystem;
using namespace std::chrono_literals;

namespace {

// Returns the first executable match, or an empty string. The search is done ahead of time so that
// the forked child can call execv() with a finished path.
std::string findInPath(const std::string &program)
{
    const char *path = std::getenv("PATH");
    std::string dirs = path ? path : "/usr/bin:/bin";
    // The loop also runs with start at the very end, so an empty last entry counts: for "/bin:"
    // the second round starts at 5, the length, and looks in the current folder.
    for (size_t start = 0; start <= dirs.size();) {
        size_t colon = dirs.find(':', start);
        if (colon == std::string::npos)
            colon = dirs.size();
        const std::string dir = dirs.substr(start, colon - start);
        const std::string candidate = (dir.empty() ? std::string(".") : dir) + "/" + program;
        if (::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        start = colon + 1;
    }
    return {};
}

} // namespace

LiveStream::LiveStream(fs::path folder, std::string fontFile)
    : _folder(std::move(folder))
    , _fontFile(std::move(fontFile))
{
}

// Destroying a std::thread that is still joinable would terminate the program. Without a running
// thread stop() returns at once.
LiveStream::~LiveStream()
{
    stop();
}

void LiveStream::start()
{
    _ffmpeg = findInPath("ffmpeg");
    if (_ffmpeg.empty())
        throw std::runtime_error("ffmpeg is not installed (bash tools/setup.sh installs it)");
    fs::create_directories(_folder);
    // Segments of an earlier run would be served as if they were live.
    removeOutput();
    std::lock_guard lock(_mutex);
    _stopping = false;
    // Set before the thread exists, so that a stop() right after start() does not take the monitor
    // for finished.
    _supervising = true;
    // Assigning to a thread that is still joinable terminates the program, so a second start()
    // needs a stop() before it.
    _thread = std::thread(&LiveStream::supervise, this);
}

void LiveStream::stop()
{
    std::unique_lock lock(_mutex);
    if (!_thread.joinable())
        return;
    _stopping = true;
    // _pid is -1 while no child runs, and kill() with -1 would signal every process it may reach.
    if (_pid > 0)
        ::kill(_pid, SIGTERM);
    _changed.notify_all();
    // The wait releases the lock, which the monitor needs to finish. A child that ignores SIGTERM
    // for 3 seconds is killed.
    if (!_changed.wait_for(lock, 3s, [this] { return !_supervising; }) && _pid > 0)
        ::kill(_pid, SIGKILL);
    // supervise() takes the mutex again before it ends, so joining with the lock held would
    // deadlock.
    lock.unlock();
    _thread.join();
    removeOutput();
}

void LiveStream::supervise()
{
    std::unique_lock lock(_mutex);
    while (!_stopping) {
        lock.unlock();
        const auto started = std::chrono::steady_clock::now();
        const pid_t pid = spawn();
        lock.lock();
        if (pid < 0) {
            std::perror("ostrel-demo: cannot start ffmpeg");
            break;
        }
        _pid = pid;
        // stop() may have run during spawn(), when _pid was still -1 and there was nothing to
        // signal. The child then gets its signal here.
        if (_stopping)
            ::kill(pid, SIGTERM);
        lock.unlock();

        // Wait without reaping, so that stop() never signals a pid the
        // system may already have given to another process.
        siginfo_t info{};
        while (::waitid(P_PID, id_t(pid), &info, WEXITED | WNOWAIT) < 0 && errno == EINTR) {
        }
        lock.lock();
        // Cleared under the same lock that covers waitpid(), which frees the number for reuse.
        _pid = -1;
        int status = 0;
        ::waitpid(pid, &status, 0);
        if (_stopping)
            break;
        std::fprintf(stderr, "ostrel-demo: the live stream's ffmpeg ended (%s %d)\n",
                     WIFSIGNALED(status) ? "signal" : "exit status",
                     WIFSIGNALED(status) ? WTERMSIG(status) : WEXITSTATUS(status));
        // A quick end is a fault that a restart would only repeat.
        if (std::chrono::steady_clock::now() - started < 10s) {
            std::fprintf(stderr, "ostrel-demo: the live stream stays off\n");
            break;
        }
        // Pauses a second before the restart; stop() cuts the pause short, and the loop condition
        // then ends the loop.
        _changed.wait_for(lock, 1s, [this] { return _stopping; });
    }
    // The lock is held on each way out of the loop, so stop() cannot miss this change.
    _supervising = false;
    _changed.notify_all();
}

// Prepares all strings before fork(): another thread may hold the allocator's lock at that moment,
// and a child that allocates could then block forever. The parent gets the pid, or -1 on failure;
// the child never returns.
pid_t LiveStream::spawn() const
{
    const std::string font = fs::exists(_fontFile) ? "fontfile=" + _fontFile + ":" : std::string();
    const std::string filters = "drawbox=y=ih-64:w=iw:h=64:color=black@0.6:t=fill,"
                                "drawtext="
                                + font
                                + "text='Ostrel直播 · 演示直播':fontsize=26:fontcolor=white:x=20:y=h-48,"
                                  "drawtext="
                                + font + "text='%{localtime\\:%X}':fontsize=30:fontcolor=white:x=w-tw-20:y=h-50";
    // 50 frames at 25 a second put a keyframe every 2 seconds, matching the segment length; six
    // segments keep about 12 seconds listed. temp_file renames finished files into place, so a
    // request does not meet a half-written one.
    std::vector<std::string> args{
        _ffmpeg, "-hide_banner", "-nostdin", "-nostats", "-loglevel", "error",
        "-re", "-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25",
        // a short tick every second, so that sound is audibly live too
        "-re", "-f", "lavfi", "-i", "aevalsrc=exprs='0.25*sin(2*PI*880*t)*lt(mod(t,1),0.06)':s=48000",
        "-vf", filters,
        "-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-pix_fmt", "yuv420p",
        "-g", "50", "-keyint_min", "50", "-sc_threshold", "0", "-b:v", "700k", "-maxrate", "900k", "-bufsize", "1400k",
        "-c:a", "aac", "-b:a", "64k", "-ac", "1",
        "-f", "hls", "-hls_time", "2", "-hls_list_size", "6",
        "-hls_flags", "delete_segments+temp_file+omit_endlist",
        "-hls_segment_filename", (_folder / "stream-%06d.ts").string(),
        (_folder / kPlaylist).string()};
    // argv points into the strings of args, which must not change from here on.
    std::vector<char *> argv;
    for (std::string &a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    // Child: only async-signal-safe calls until exec.
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);   // the server died without stopping us
    // If the server died before prctl() took effect, no signal will come, but the parent has
    // already changed.
    if (::getppid() != parent)
        ::_exit(127);
    ::setpgid(0, 0);   // a terminal's Ctrl-C is the server's to handle
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);   // the server blocks SIGTERM for sigwait
    const int devNull = ::open("/dev/null", O_RDONLY);
    if (devNull >= 0)
        ::dup2(devNull, STDIN_FILENO);
    ::close_range(3, ~0U, 0);   // not the listening socket
    ::execv(argv[0], argv.data());
    ::_exit(127);
}

// The prefix covers the playlist, the segments and their temporary files; other files stay. Errors
// are ignored, and a missing folder simply gives nothing to loop over.
void LiveStream::removeOutput() const
{
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(_folder, ec)) {
        if (e.is_regular_file(ec) && e.path().filename().string().starts_with("stream"))
            fs::remove(e.path(), ec);
    }
}
