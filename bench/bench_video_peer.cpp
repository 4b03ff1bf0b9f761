// The video view against a peer player on the same machine, in the same run:
// the same 720p and 1080p 25 fps HLS over loopback, played in a window of the
// view (a child process of this program, on the software path and on the
// OpenGL path) and in Celluloid (or, where it is missing, mpv's plain X11
// output), in alternating rounds. For each: the processor time per second of
// playback of the player's process, the distinct frames a second that reach
// the screen (ffmpeg's x11grab and framemd5 over a part of the picture that
// changes every frame), and, for the view, open to the first frame on screen.
// Needs an X server (xvfb-run), ffmpeg and the peer. Prints medians; the last
// line carries the ratio of the software path's CPU at 1080p to the peer's.
#include "bench_support.h"
#include "platform/graphics_choice.h"
#include "platform/mpv_video_item.h"
#include "test_support.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>
#include <QtQml/qqmlextensionplugin.h>

#include <clocale>
#include <csignal>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

constexpr int kRounds = 3;
constexpr int kSeconds = 4;         // of playback measured per round
constexpr int kSettleMs = 1500;     // from the first frame to the measurement
constexpr int kCaptureRate = 50;    // twice the video's rate: no frame slips between two grabs
// The picture is drawn at this size on both sides: Celluloid 0.20's window
// opens with a 960x540 video area under its 46-pixel header bar.
const QSize kPicture(960, 540);
constexpr int kPeerTop = 46;
// Inside the picture, where testsrc2's noise changes every frame.
const QRect kCaptured(640, 345, 160, 100);

// ---- the child: the view alone in a window, as the player screens show it

// Plays `url` until killed; prints "first-frame <ms>" once the first frame
// with video in it is swapped to the screen.
int playInView(const QUrl &url)
{
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    QQmlComponent component(&engine);
    component.setData(QStringLiteral("import QtQuick\nimport Ostrel.Ui\nWindow { x: 0; y: 0; width: %1; height: %2; "
                                     "visible: true\nVideoView { anchors.fill: parent } }")
                          .arg(kPicture.width())
                          .arg(kPicture.height())
                          .toUtf8(),
                      QUrl(QStringLiteral("qrc:/bench_video_peer/window.qml")));
    std::unique_ptr<QQuickWindow> window(qobject_cast<QQuickWindow *>(component.create()));
    if (!window)
        qFatal("cannot make the view: %s", qPrintable(component.errorString()));
    MpvVideoItem *player = findItemOf<MpvVideoItem>(window->contentItem());
    if (!player || !spin([&] { return player->outputReady(); }))
        qFatal("the view's output never became ready");
    QElapsedTimer clock;
    bool told = false;
    QObject::connect(window.get(), &QQuickWindow::frameSwapped, window.get(), [&] {
        if (!told && player->framesDrawn() > 0) {
            told = true;
            const double ms = clock.nsecsElapsed() / 1e6;
            // From the render thread on OpenGL: stdout is the child's own.
            QMetaObject::invokeMethod(qApp, [ms] {
                QTextStream(stdout) << "first-frame " << ms << Qt::endl;
            }, Qt::QueuedConnection);
        }
    }, Qt::DirectConnection);
    clock.start();
    player->open(url);
    return QGuiApplication::exec();
}

// ---- the parent: content, server, rounds

double processCpuSeconds(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return -1;
    const QByteArray line = stat.readAll();
    // Fields after the command's closing parenthesis: utime is the 12th, stime the 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) / double(sysconf(_SC_CLK_TCK));
}

// Distinct pictures in a row in `rect` of the screen over `seconds`.
int distinctFrames(QRect rect, int seconds)
{
    QProcess grab;
    grab.start(QStringLiteral("ffmpeg"),
               {"-hide_banner", "-loglevel", "error", "-f", "x11grab", "-draw_mouse", "0", "-framerate",
                QString::number(kCaptureRate), "-video_size",
                QStringLiteral("%1x%2").arg(rect.width()).arg(rect.height()), "-i",
                QStringLiteral("%1+%2,%3").arg(qEnvironmentVariable("DISPLAY")).arg(rect.x()).arg(rect.y()), "-t",
                QString::number(seconds), "-f", "framemd5", "-"});
    if (!grab.waitForFinished((seconds + 20) * 1000))
        qFatal("ffmpeg's screen grab did not end");
    int distinct = 0;
    QByteArray last;
    for (const QByteArray &line : grab.readAllStandardOutput().split('\n')) {
        if (line.isEmpty() || line.startsWith('#'))
            continue;
        const QByteArray hash = line.split(',').last().trimmed();
        if (hash != last)
            ++distinct;
        last = hash;
    }
    return distinct;
}

struct Round {
    double cpuMsPerSecond = 0;
    double framesPerSecond = 0;
    double firstFrameMs = -1;
};

struct Side {
    QString name;
    QString program;
    QStringList arguments;
    QProcessEnvironment environment;
    int pictureTop = 0;
    bool isView = false;
};

Round playRound(const Side &side, const QString &url)
{
    QProcess child;
    child.setProcessEnvironment(side.environment);
    child.setProcessChannelMode(QProcess::SeparateChannels);
    child.setStandardErrorFile(QProcess::nullDevice());
    child.start(side.program, side.arguments + QStringList{url});
    if (!child.waitForStarted())
        qFatal("cannot start %s", qPrintable(side.program));
    Round round;
    if (side.isView) {
        QByteArray said;
        if (!spin([&] {
                said += child.readAllStandardOutput();
                return said.contains('\n');
            }, 30000))
            qFatal("the view showed no frame");
        round.firstFrameMs = said.mid(said.indexOf(' ') + 1).trimmed().toDouble();
        spinFor(kSettleMs);
    } else {
        // The peer says nothing about its first frame: give it the view's
        // start-up and settling time and more.
        spinFor(3000 + kSettleMs);
    }
    const double cpu0 = processCpuSeconds(child.processId());
    QElapsedTimer wall;
    wall.start();
    const int frames = distinctFrames(kCaptured.translated(0, side.pictureTop), kSeconds);
    const double seconds = wall.nsecsElapsed() / 1e9;
    const double cpu1 = processCpuSeconds(child.processId());
    if (child.state() != QProcess::Running || cpu0 < 0 || cpu1 < 0)
        qFatal("%s ended during the round", qPrintable(side.name));
    round.cpuMsPerSecond = (cpu1 - cpu0) * 1000 / seconds;
    round.framesPerSecond = frames / double(kSeconds);
    child.terminate();
    if (!child.waitForFinished(5000)) {
        child.kill();
        child.waitForFinished();
    }
    return round;
}

bool makeHls(const QString &dir, const QString &name, const QString &size)
{
    QProcess ffmpeg;
    ffmpeg.setWorkingDirectory(dir);
    ffmpeg.start(QStringLiteral("ffmpeg"),
                 {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  QStringLiteral("testsrc2=s=%1:r=25:d=30").arg(size), "-f", "lavfi", "-i", "sine=f=440:d=30",
                  "-c:v", "libx264", "-preset", "ultrafast", "-g", "25", "-pix_fmt", "yuv420p", "-c:a", "aac",
                  "-b:a", "64k", "-shortest", "-f", "hls", "-hls_time", "2", "-hls_list_size", "0",
                  "-hls_segment_filename", name + "_%d.ts", name + ".m3u8"});
    return ffmpeg.waitForFinished(300000) && ffmpeg.exitCode() == 0;
}

QString fixed(double v, int decimals = 1)
{
    return QString::number(v, 'f', decimals);
}

} // namespace

int main(int argc, char **argv)
{
    const bool child = argc == 3 && qstrcmp(argv[1], "--play") == 0;
    QGuiApplication app(argc, argv);
    if (child) {
        chooseGraphicsPath();   // from OSTREL_GRAPHICS, which the parent sets
        std::setlocale(LC_NUMERIC, "C");
        initMpvLibrary();
        MpvVideoItem::setDefaultAudioOutput(QStringLiteral("null"));
        return playInView(QUrl(QString::fromLocal8Bit(argv[2])));
    }
    QTextStream out(stdout);

    QTemporaryDir media;
    if (!makeHls(media.path(), QStringLiteral("v720"), QStringLiteral("1280x720"))
        || !makeHls(media.path(), QStringLiteral("v1080"), QStringLiteral("1920x1080")))
        qFatal("ffmpeg could not make the test streams");
    TestHttpServer server;
    server.server().set_mount_point("/media", media.path().toStdString());
    server.server().set_file_extension_and_mimetype_mapping("m3u8", "application/vnd.apple.mpegurl");

    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    auto viewSide = [&](const QString &name, const QString &path) {
        Side side{name, QCoreApplication::applicationFilePath(), {QStringLiteral("--play")}, system, 0, true};
        side.environment.insert(QString::fromLatin1(kGraphicsPathVariable), path);
        return side;
    };
    const Side software = viewSide(QStringLiteral("view, software path"), QStringLiteral("software"));
    const Side opengl = viewSide(QStringLiteral("view, OpenGL path"), QStringLiteral("opengl"));
    Side peer;
    if (!QStandardPaths::findExecutable(QStringLiteral("celluloid")).isEmpty()) {
        peer = Side{QStringLiteral("Celluloid"), QStringLiteral("celluloid"),
                    {QStringLiteral("--mpv-options=--ao=null")}, system, kPeerTop, false};
    } else {
        peer = Side{QStringLiteral("mpv --vo=x11"), QStringLiteral("mpv"),
                    {QStringLiteral("--vo=x11"), QStringLiteral("--ao=null"), QStringLiteral("--no-border"),
                     QStringLiteral("--geometry=%1x%2+0+0").arg(kPicture.width()).arg(kPicture.height())},
                    system, 0, false};
    }

    out << "25 fps HLS over loopback http, drawn at " << kPicture.width() << "x" << kPicture.height() << ", "
        << kRounds << " alternating rounds of " << kSeconds << " s per side (medians); frames counted at "
        << kCaptureRate << " grabs a second\n";
    out.flush();
    double cpuRatio1080 = 0;
    for (const auto &[label, name] : {std::pair{"720p", "v720"}, std::pair{"1080p", "v1080"}}) {
        const QString url = server.baseUrl() + QStringLiteral("media/%1.m3u8").arg(QLatin1String(name));
        QList<double> cpu[3], fps[3], first[2], cpuRatios, firstRatios;
        const Side *sides[3]{&software, &peer, &opengl};
        for (int r = 0; r < kRounds; ++r) {
            Round got[3];
            for (int s = 0; s < 3; ++s) {
                got[s] = playRound(*sides[s], url);
                cpu[s] << got[s].cpuMsPerSecond;
                fps[s] << got[s].framesPerSecond;
                spinFor(500);
            }
            first[0] << got[0].firstFrameMs;
            first[1] << got[2].firstFrameMs;
            cpuRatios << got[0].cpuMsPerSecond / got[1].cpuMsPerSecond;
            firstRatios << got[0].firstFrameMs / got[2].firstFrameMs;
        }
        for (int s = 0; s < 3; ++s)
            out << label << " " << sides[s]->name << ": CPU " << fixed(median(cpu[s])) << " ms/s, frames shown "
                << fixed(median(fps[s])) << " a second (fewest " << fixed(*std::min_element(fps[s].begin(), fps[s].end()))
                << ")\n";
        out << label << " open to first frame on screen: software path " << fixed(median(first[0]))
            << " ms, OpenGL path " << fixed(median(first[1])) << " ms, ratio " << fixed(median(firstRatios), 2) << "\n";
        out << label << " CPU per second of playback: software path " << fixed(median(cpu[0])) << " ms/s, "
            << peer.name << " " << fixed(median(cpu[1])) << " ms/s, ratio " << fixed(median(cpuRatios), 2) << "\n";
        out.flush();
        cpuRatio1080 = median(cpuRatios);
    }
    out << "CPU per second of 1080p playback, software path against " << peer.name << ": ratio "
        << fixed(cpuRatio1080, 2) << "\n";
    return 0;
}
