#pragma once

#include <httplib.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QUrl>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>

// A live HLS stream on 127.0.0.1: a playlist without an end whose window of
// three 0.5 s segments moves on by one segment every half second, cut from a 60 s test
// video (after that it starts over behind a discontinuity). It can stop
// adding segments while still answering, hang in the middle of a segment,
// or go away and come back on the same port, as a restarting server does.
class LiveServer
{
public:
    // Hanging affects segments alone: the playlist still answers and moves on.
    enum class Mode { Growing, Frozen, Hanging };

    // Short segments: an outage shows, and ends, a segment's time sooner.
    static constexpr int kSegments = 120;
    static constexpr int kSegmentMs = 500;

    LiveServer()
    {
        if (!_dir.isValid()) {
            _error = QStringLiteral("no temporary folder");
            return;
        }
        QProcess ffmpeg;
        ffmpeg.start(QStringLiteral("ffmpeg"),
                     {"-hide_banner", "-nostdin", "-loglevel", "error", "-y",
                      "-f", "lavfi", "-i", "testsrc2=s=320x240:r=24:d=60",
                      "-f", "lavfi", "-i", "sine=f=440:d=60",
                      "-c:v", "libx264", "-preset", "ultrafast", "-g", "12", "-pix_fmt", "yuv420p",
                      "-c:a", "aac", "-b:a", "64k", "-shortest",
                      "-f", "hls", "-hls_time", "0.5", "-hls_list_size", "0",
                      "-hls_segment_filename", _dir.filePath(QStringLiteral("seg%d.ts")),
                      _dir.filePath(QStringLiteral("all.m3u8"))});
        if (!ffmpeg.waitForFinished(120000) || ffmpeg.exitCode() != 0) {
            _error = QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(ffmpeg.readAllStandardError());
            return;
        }
        for (int i = 0; i < kSegments; ++i) {
            QFile f(_dir.filePath(QStringLiteral("seg%1.ts").arg(i)));
            if (!f.open(QIODevice::ReadOnly)) {
                _error = QStringLiteral("ffmpeg made fewer segments than expected");
                return;
            }
            _segments[i] = f.readAll().toStdString();
        }
        _clock.start();
        _ok = true;
    }
    ~LiveServer() { stop(); }

    [[nodiscard]] bool ok() const { return _ok; }
    [[nodiscard]] QString error() const { return _error; }
    // The port is 0 until start() has bound one, so ask for the address after that.
    [[nodiscard]] QUrl url() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/live.m3u8").arg(_port)); }

    // Listens again on the port of the first start.
    bool start()
    {
        stop();
        _stopping = false;
        _server = std::make_unique<httplib::Server>();
        // One request a connection: an idle kept-alive connection would hold
        // stop() for its 5 s time-out (the test's event loop with it) and
        // could still be answered after it, unlike a server that goes away.
        _server->set_keep_alive_max_count(1);
        _server->Get("/live.m3u8", [this](const httplib::Request &, httplib::Response &res) {
            res.set_content(_playlist(), "application/vnd.apple.mpegurl");
        });
        _server->Get(R"(/seg(\d+)\.ts)", [this](const httplib::Request &req, httplib::Response &res) {
            const int n = std::stoi(req.matches[1]);
            const std::string &data = _segments[n % kSegments];
            if (_mode != Mode::Hanging) {
                res.set_content(data, "video/mp2t");
                return;
            }
            // Half of the segment, then nothing until the hang ends.
            res.set_content_provider(data.size(), "video/mp2t",
                                     [this, &data](size_t offset, size_t, httplib::DataSink &sink) {
                if (offset == 0)
                    return sink.write(data.data(), data.size() / 2);
                while (_mode == Mode::Hanging && !_stopping)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return false;
            });
        });
        if (_port == 0)
            _port = _server->bind_to_any_port("127.0.0.1");
        else if (!_server->bind_to_port("127.0.0.1", _port))
            return false;
        if (_port <= 0)
            return false;
        _thread = std::thread([s = _server.get()] { s->listen_after_bind(); });
        while (!_server->is_running())
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return true;
    }

    void stop()
    {
        if (!_server)
            return;
        // Set first, because a hanging segment leaves its loop on this flag; otherwise the join
        // below would wait for it.
        _stopping = true;
        _server->stop();
        _thread.join();
        _server.reset();
    }

    void setMode(Mode mode)
    {
        // Held over all three fields, so that _playlist() does not see a new mode with an old
        // index or shift.
        std::lock_guard lock(_mutex);
        // _liveIndex() depends on _mode, so the position is read before the mode changes below.
        if (mode == Mode::Frozen && _mode != Mode::Frozen)
            _frozenAt = _liveIndex();
        // Frozen at 7 and released when the clock says 12, the shift is 5 and the index goes on
        // from 12 - 5 = 7.
        if (mode != Mode::Frozen && _mode == Mode::Frozen)
            _shift = _liveIndexUnfrozen() - _frozenAt;   // it goes on from where it stopped
        _mode = mode;
    }

private:
    // Starts at 2 so that the first playlist already has three segments, 0 to 2. After 9 s it is 2
    // + 4 = 6, and the window is 4 to 6.
    int _liveIndexUnfrozen() const { return 2 + int(_clock.elapsed() / kSegmentMs); }
    // Callers hold _mutex, as the mode, _frozenAt and _shift must match.
    int _liveIndex() const { return _mode == Mode::Frozen ? _frozenAt : _liveIndexUnfrozen() - _shift; }

    std::string _playlist()
    {
        std::lock_guard lock(_mutex);
        const int last = _liveIndex();
        const int first = std::max(0, last - 2);
        std::string out = "#EXTM3U\n#EXT-X-VERSION:3\n#EXT-X-TARGETDURATION:1\n#EXT-X-MEDIA-SEQUENCE:"
            + std::to_string(first) + "\n";
        for (int n = first; n <= last; ++n) {
            if (n > 0 && n % kSegments == 0)
                out += "#EXT-X-DISCONTINUITY\n";
            out += "#EXTINF:2.000000,\nseg" + std::to_string(n) + ".ts\n";
        }
        return out;
    }

    QTemporaryDir _dir;
    QString _error;
    bool _ok = false;
    std::string _segments[kSegments];
    QElapsedTimer _clock;
    std::mutex _mutex;
    // Atomic because the segment handler reads it without the mutex.
    std::atomic<Mode> _mode{Mode::Growing};
    int _frozenAt = 0;
    int _shift = 0;
    std::unique_ptr<httplib::Server> _server;
    std::thread _thread;
    std::atomic<bool> _stopping{false};
    // Kept across stop(), so that a restart comes back at the same address.
    int _port = 0;
};
