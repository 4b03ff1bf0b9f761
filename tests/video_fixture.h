/*
 * Makes test media on disk with ffmpeg, publishes it through a test HTTP server, and separately
 * gives the process a D-Bus session bus of its own. The fixture does all its work in the
 * constructor: encode a video, cut a plain and an encrypted HLS set from it, write the playlists
 * that tests ask for, then mount the folders. A failed ffmpeg step leaves the constructor early,
 * so a test checks ok() before it uses a URL and reads error() for the reason. The files live in a
 * temporary folder owned by the fixture, which therefore has to outlive the requests.
 */
#pragma once

#include "test_support.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QUrl>

#include <csignal>
#include <cstdio>
#include <cstdlib>

// Makes a small test video with ffmpeg (a moving test picture with a tone)
// and serves it, with HLS playlists cut from it, from the given loopback
// server: /media/video.mp4 and /hls/<playlist>. The playlists:
//   http-segments.m3u8  segments over http
//   file-segment.m3u8   the same with the segments as file: URLs
//   http-key.m3u8       AES-128 segments, key over http
//   file-key.m3u8       the same with the key as a file: URL
class VideoFixture
{
public:
    explicit VideoFixture(TestHttpServer &server, const QString &size = QStringLiteral("320x240"), int seconds = 30)
        : _base(server.baseUrl())
    {
        if (!_dir.isValid()) {
            _error = QStringLiteral("no temporary folder");
            return;
        }
        const QString media = _dir.filePath(QStringLiteral("media"));
        const QString hls = _dir.filePath(QStringLiteral("hls"));
        QDir().mkpath(media);
        QDir().mkpath(hls);
        const QString duration = QString::number(seconds);
        // 25 frames a second with -g 25 gives a keyframe at least once a second. The HLS runs
        // below copy the streams and can cut only at keyframes, so 2-second segments depend on
        // this.
        if (!ffmpeg({"-f", "lavfi", "-i", QStringLiteral("testsrc2=s=%1:r=25:d=%2").arg(size, duration),
                     "-f", "lavfi", "-i", QStringLiteral("sine=f=440:d=%1").arg(duration),
                     "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p",
                     "-c:a", "aac", "-b:a", "64k", "-shortest", "-movflags", "+faststart", videoPath()}))
            return;
        // The first 6 seconds in 2-second pieces give about three segments. A list size of 0 keeps
        // all of them in the playlist instead of just the latest.
        if (!ffmpeg({"-i", videoPath(), "-t", "6", "-c", "copy", "-f", "hls", "-hls_time", "2",
                     "-hls_list_size", "0", "-hls_segment_filename", hls + "/plain%d.ts", hls + "/plain.m3u8"}))
            return;
        // AES-128 takes a key of exactly 16 raw bytes. The file lies in the served folder, so the
        // same key can be fetched over http or opened by its path.
        QFile key(hls + "/key.bin");
        key.open(QIODevice::WriteOnly);
        for (int i = 0; i < 16; ++i)
            key.putChar(char(QRandomGenerator::global()->bounded(256)));
        key.close();
        QFile info(_dir.filePath(QStringLiteral("keyinfo")));
        info.open(QIODevice::WriteOnly);
        // The first line is the key's URI as written into the playlist, the second the file ffmpeg
        // encrypts with. KEYURI is a placeholder that rewrite() replaces, so one encrypted set
        // serves both key playlists.
        info.write(QStringLiteral("KEYURI\n%1\n").arg(key.fileName()).toUtf8());
        info.close();
        if (!ffmpeg({"-i", videoPath(), "-t", "6", "-c", "copy", "-f", "hls", "-hls_time", "2",
                     "-hls_list_size", "0", "-hls_key_info_file", info.fileName(),
                     "-hls_segment_filename", hls + "/enc%d.ts", hls + "/enc.m3u8"}))
            return;

        const QString httpHls = _base + "hls/";
        const QString fileHls = QUrl::fromLocalFile(hls + "/").toString();
        // Segment lines become absolute URLs, over http or as files.
        auto rewrite = [&](const QString &from, const QString &to, bool fileSegment, const QString &keyUri) {
            QFile in(hls + "/" + from);
            in.open(QIODevice::ReadOnly);
            // Splitting keeps the empty piece after the last newline, and the join below turns it
            // back into that newline.
            QStringList lines = QString::fromUtf8(in.readAll()).split('\n');
            for (QString &line : lines) {
                // Key lines are tested first, other tags stay as they are, and what remains is a
                // segment name. The plain playlist has no key line, so its empty keyUri goes
                // unused.
                if (line.startsWith("#EXT-X-KEY"))
                    line.replace("KEYURI", keyUri);
                else if (!line.isEmpty() && !line.startsWith('#'))
                    line = (fileSegment ? fileHls : httpHls) + line;
            }
            QFile out(hls + "/" + to);
            out.open(QIODevice::WriteOnly);
            out.write(lines.join('\n').toUtf8());
        };
        rewrite("plain.m3u8", "http-segments.m3u8", false, {});
        rewrite("plain.m3u8", "file-segment.m3u8", true, {});
        rewrite("enc.m3u8", "http-key.m3u8", false, httpHls + "key.bin");
        rewrite("enc.m3u8", "file-key.m3u8", false, QUrl::fromLocalFile(key.fileName()).toString());

        // Mounting comes after the last ffmpeg run, so a fixture that failed halfway serves
        // nothing.
        server.server().set_mount_point("/media", media.toStdString());
        server.server().set_mount_point("/hls", hls.toStdString());
        server.server().set_file_extension_and_mimetype_mapping("m3u8", "application/vnd.apple.mpegurl");
        _ok = true;
    }

    [[nodiscard]] bool ok() const { return _ok; }
    [[nodiscard]] QString error() const { return _error; }
    [[nodiscard]] QString videoPath() const { return _dir.filePath(QStringLiteral("media/video.mp4")); }
    [[nodiscard]] QUrl videoUrl() const { return QUrl(_base + "media/video.mp4"); }
    [[nodiscard]] QUrl hlsUrl(const QString &playlist) const { return QUrl(_base + "hls/" + playlist); }

private:
    // Runs one command to its end, blocking for up to 120 seconds. An ffmpeg that cannot be
    // started also makes waitForFinished() return false. With -y and -nostdin it cannot hang on a
    // question about overwriting a file.
    bool ffmpeg(const QStringList &args)
    {
        QProcess p;
        p.start(QStringLiteral("ffmpeg"), QStringList{"-hide_banner", "-nostdin", "-loglevel", "error", "-y"} + args);
        if (!p.waitForFinished(120000) || p.exitCode() != 0) {
            _error = QStringLiteral("ffmpeg failed: ") + QString::fromLocal8Bit(p.readAllStandardError());
            return false;
        }
        return true;
    }

    QTemporaryDir _dir;
    QString _base;
    QString _error;
    bool _ok = false;
};

// A dbus-daemon of the test's own, made the session bus of this process.
// Start it before anything in the process connects to a bus.
class PrivateSessionBus
{
public:
    // Reads the address and the pid, one line each. With --fork the daemon goes to the background,
    // so pclose() returns while the bus runs on.
    PrivateSessionBus()
    {
        FILE *out = popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
        if (!out)
            return;
        char address[512] = {};
        char pid[32] = {};
        // Both lines are needed: if one is missing, _pid stays 0 and the environment is left
        // alone.
        if (fgets(address, sizeof address, out) && fgets(pid, sizeof pid, out)) {
            _pid = std::atoi(pid);
            // fgets() keeps the newline, which must not become part of the address.
            qputenv("DBUS_SESSION_BUS_ADDRESS", QByteArray(address).trimmed());
        }
        pclose(out);
    }
    ~PrivateSessionBus()
    {
        // kill() with pid 0 would signal this process's own group, so a failed start must not get
        // there.
        if (_pid > 0)
            kill(_pid, SIGTERM);
    }
    [[nodiscard]] bool ok() const { return _pid > 0; }

private:
    int _pid = 0;
};
