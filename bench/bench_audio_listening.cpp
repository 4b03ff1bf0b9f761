// Background listening against a plain player, in the same run: the app
// (started in this process as it really starts, against a catalogue served
// on loopback) plays a 10-minute MP3 on a private PulseAudio null sink while
// `mpv --no-video` plays the same file from the same server on the same sink
// at the same time, so each round measures both over the same seconds. The
// rounds go through three views in turn: the now-playing screen, the audio
// list with the mini-player, and the window unmapped behind Qt's back (as a
// window manager does when it minimises it). For each: processor time per
// second of both processes, the frames the window draws a second and how
// often the UI thread wakes a second (its event loop's waits, and all its
// sleeps, lock waits included, from /proc). The loopback server runs in this
// process and counts as ours. Needs an X server, ffmpeg, mpv and pulseaudio:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench_audio_listening
#include "audio_helpers/page_manager.h"
#include "bench_support.h"
#include "common/catalogue_events.h"
#include "common/catalogue_fetch.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "startup.h"
#include "platform/graphics_choice.h"
#include "platform/sqlite_database.h"
#include "quick_support.h"
#include "route/app_route.h"
#include "test_support.h"

#include <QAbstractEventDispatcher>
#include <QDir>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QProcess>
#include <QQmlApplicationEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QTextStream>
#include <QtQml/qqmlextensionplugin.h>

#include <xcb/xcb.h>

#include <atomic>
#include <cmath>
#include <unistd.h>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

constexpr int kRounds = 5;
constexpr int kSeconds = 5;     // measured per view and round

QString fixed(double v, int decimals = 1)
{
    return QString::number(v, 'f', decimals);
}

QByteArray listBody(const QJsonArray &rows)
{
    return QJsonDocument(QJsonObject{{"data", rows}}).toJson(QJsonDocument::Compact);
}

// Titles that fit their space: only the position changes while it plays.
void serveCatalogue(TestHttpServer &server)
{
    const QString base = server.baseUrl();
    QJsonArray audio, video;
    for (int i = 1; i <= 12; ++i) {
        QJsonObject row{{"id", i},
                        {"number", QStringLiteral("第%1篇").arg(i)},
                        {"year", QString::number(2020 + i % 4)},
                        {"title", QStringLiteral("讲道%1").arg(i)},
                        {"speaker", QStringLiteral("传道人")},
                        {"attribution", QStringLiteral("讲道")},
                        {"license", QStringLiteral("CC BY")},
                        {"url", base + QStringLiteral("media/listen.mp3")},
                        {"thumbnail", QString()}};
        audio.append(row);
        video.append(row);
    }
    const QJsonArray live{QJsonObject{{"id", 1}, {"title", QStringLiteral("主日")}, {"url", base + "live/1.m3u8"}}};
    server.answer("Message.Audio.List", 200, "application/json", listBody(audio).toStdString());
    server.answer("Message.Video.List", 200, "application/json", listBody(video).toStdString());
    server.answer("Message.Livestream.List", 200, "application/json", listBody(live).toStdString());
}

bool makeMp3(const QString &path)
{
    QProcess ffmpeg;
    ffmpeg.start(QStringLiteral("ffmpeg"), {"-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-f", "lavfi",
                                            "-i", "sine=f=440:d=600", "-c:a", "libmp3lame", "-b:a", "128k", path});
    return ffmpeg.waitForFinished(120000) && ffmpeg.exitCode() == 0;
}

// A PulseAudio server of its own with only a null sink; PULSE_SERVER
// points this process and its children at it.
class NullSink
{
public:
    explicit NullSink(const QString &dir)
    {
        const QString socket = dir + QStringLiteral("/native");
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("HOME"), dir);
        env.insert(QStringLiteral("XDG_RUNTIME_DIR"), dir);
        _server.setProcessEnvironment(env);
        _server.setStandardOutputFile(QProcess::nullDevice());
        _server.setStandardErrorFile(dir + QStringLiteral("/pulse.log"));
        _server.start(QStringLiteral("pulseaudio"),
                      {"--daemonize=no", "--exit-idle-time=-1", "-n", "--load=module-null-sink",
                       QStringLiteral("--load=module-native-protocol-unix auth-anonymous=1 socket=%1").arg(socket)});
        if (!_server.waitForStarted() || !spin([&] { return QFile::exists(socket); }, 10000))
            qFatal("pulseaudio did not start (see %s/pulse.log)", qPrintable(dir));
        qputenv("PULSE_SERVER", (QStringLiteral("unix:") + socket).toLocal8Bit());
    }
    ~NullSink()
    {
        _server.terminate();
        _server.waitForFinished(5000);
    }
    NullSink(const NullSink &) = delete;
    NullSink &operator=(const NullSink &) = delete;

private:
    QProcess _server;
};

// Maps or unmaps the window in the X server without Qt asking.
void setMapped(QWindow *window, bool mapped)
{
    xcb_connection_t *c = xcb_connect(nullptr, nullptr);
    const auto id = xcb_window_t(window->winId());
    free(xcb_request_check(c, mapped ? xcb_map_window_checked(c, id) : xcb_unmap_window_checked(c, id)));
    xcb_disconnect(c);
}

// The item of that name once it is shown with a size inside the window.
QQuickItem *shownItem(QQuickWindow *window, const char *name)
{
    QQuickItem *item = nullptr;
    const bool shown = spin([&] {
        item = findItemIn(window->contentItem(), QLatin1String(name), true);
        return item && item->width() > 0 && item->height() > 0
               && QRect(QPoint(), window->size()).contains(centreOf(item));
    });
    if (!shown)   // a tap beside it would measure some other screen
        qFatal("no item %s on screen", name);
    return item;
}

// Whether the mpv started with --input-ipc-server=`socket` has played past
// `seconds` of its file.
bool peerPlayedPast(const QString &socket, double seconds)
{
    QLocalSocket ipc;
    ipc.connectToServer(socket);
    if (!ipc.waitForConnected(1000))
        return false;
    ipc.write("{\"command\":[\"get_property\",\"playback-time\"]}\n");
    // Events may come before the answer: the answer is the line with "error".
    while (ipc.waitForReadyRead(1000)) {
        while (ipc.canReadLine()) {
            const QJsonObject line = QJsonDocument::fromJson(ipc.readLine()).object();
            if (line.contains(QLatin1String("error")))
                return line.value(QLatin1String("data")).toDouble() > seconds;
        }
    }
    return false;
}

struct Figures {
    QList<double> ours, peer, ratio, frames, wakeups, sleeps;
};

} // namespace

int main(int argc, char **argv)
{
    useRuntimeDir();
    QGuiApplication app(argc, argv);
    QTemporaryDir work;
    NullSink sink(work.path());   // before libmpv opens an audio output
    chooseGraphicsPath();
    QTextStream out(stdout);

    const QString media = work.path() + QStringLiteral("/media");
    QDir().mkpath(media);
    if (!makeMp3(media + QStringLiteral("/listen.mp3")))
        qFatal("ffmpeg could not make the MP3");
    TestHttpServer server;
    server.server().set_mount_point("/media", media.toStdString());
    serveCatalogue(server);
    const QString url = server.baseUrl() + QStringLiteral("media/listen.mp3");
    setCatalogueBaseUrl(QUrl(server.baseUrl()));
    auto home = useFreshHome();

    DatabaseFactory databases;
    QQmlApplicationEngine engine;
    await(startUp(engine, databases));
    if (!QTest::qWaitFor([] {
            try {
                return await(getIt().get<SqlManager>().queryList(QStringLiteral("video_audio"))).size() >= 12;
            } catch (const std::exception &) {
                return false;
            }
        }, 15000))
        qFatal("the catalogue did not arrive");
    for (const char *table : {"livestream", "video", "video_audio"})
        Q_EMIT CatalogueEvents::instance().tableReplaced(QLatin1String(table));
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window || !QTest::qWaitForWindowExposed(window))
        qFatal("no window");
    window->resize(800, 600);
    if (!spin([&] { return window->contentItem()->size() == QSizeF(800, 600); }))
        qFatal("the window was not laid out at 800x600");
    // Each time the UI thread's event loop is about to wait, a wake-up follows.
    int loopWaits = 0;
    QObject::connect(QAbstractEventDispatcher::instance(), &QAbstractEventDispatcher::aboutToBlock, &app,
                     [&] { ++loopWaits; });
    std::atomic<int> frames{0};
    QObject::connect(window, &QQuickWindow::frameSwapped, window, [&] { ++frames; }, Qt::DirectConnection);

    auto tap = [&](const char *name) { QTest::mouseClick(window, Qt::LeftButton, {}, centreOf(shownItem(window, name))); };
    tap("nav_videos");
    tap("tab_1");
    tap("audioRow_1");   // plays it and opens the now-playing screen
    PageManager &player = getIt().get<PageManager>();
    if (!spin([&] { return player.isPlaying() && player.progress().current > std::chrono::seconds(1); }, 20000))
        qFatal("the message did not play");

    QProcess peer;
    peer.setStandardOutputFile(QProcess::nullDevice());
    peer.setStandardErrorFile(QProcess::nullDevice());
    const QString peerSocket = work.path() + QStringLiteral("/mpv.socket");
    peer.start(QStringLiteral("mpv"), {"--no-config", "--no-video", "--ao=pulse", "--really-quiet",
                                       "--loop-file=inf", "--input-ipc-server=" + peerSocket, url});
    if (!peer.waitForStarted())
        qFatal("cannot start mpv");
    if (!spin([&] { return peerPlayedPast(peerSocket, 1.0); }, 20000))
        qFatal("mpv did not play");
    // The page transitions are over before a round measures.
    QQuickItem *stack = findItem(window, QStringLiteral("navigationStack"));
    if (!stack)
        qFatal("no navigation stack");
    auto settled = [&](int depth) {
        if (!spin([&] { return !stack->property("busy").toBool() && stack->property("depth").toInt() == depth; }))
            qFatal("the page transition did not end");
    };

    struct View {
        QString name;
        std::function<void()> enter;
    };
    const QList<View> views{
        {QStringLiteral("now-playing screen"), [&] {
             router()->push(QStringLiteral("/mainPlayerPlaying"));
             settled(2);
         }},
        {QStringLiteral("audio list with the mini-player"), [&] {
             router()->pop();
             settled(1);
         }},
        {QStringLiteral("window unmapped"), [&] {
             setMapped(window, false);
             if (!spin([&] { return !window->isExposed(); }, 5000))
                 qFatal("the window stayed exposed");
         }},
    };
    bool onNowPlaying = true;   // where the tap left it
    QList<Figures> figures(views.size());
    const qint64 self = QCoreApplication::applicationPid();
    for (int round = 0; round < kRounds; ++round) {
        for (qsizetype v = 0; v < views.size(); ++v) {
            if (v == 0 && !onNowPlaying) {
                setMapped(window, true);
                if (!spin([&] { return window->isExposed(); }, 5000))
                    qFatal("the window was not exposed again");
                views[0].enter();
            } else if (v > 0) {
                views[v].enter();
            } else {
                settled(2);   // the tap's own push
            }
            onNowPlaying = v == 0;
            const double ours0 = processCpuMs(self), peer0 = processCpuMs(peer.processId());
            const qint64 sleeps0 = threadSleeps(self);
            const int frames0 = frames;
            const int waits0 = loopWaits;
            QElapsedTimer wall;
            wall.start();
            spinFor(kSeconds * 1000);
            const double seconds = wall.nsecsElapsed() / 1e9;
            const double ours = (processCpuMs(self) - ours0) / seconds;
            const double other = (processCpuMs(peer.processId()) - peer0) / seconds;
            if (std::isnan(other) || !player.isPlaying())
                qFatal("a player stopped during the round");
            Figures &f = figures[v];
            f.ours << ours;
            f.peer << other;
            f.ratio << ours / other;
            f.frames << (frames - frames0) / seconds;
            f.wakeups << (loopWaits - waits0) / seconds;
            f.sleeps << (threadSleeps(self) - sleeps0) / seconds;
        }
    }
    peer.terminate();
    peer.waitForFinished(5000);

    out << "a 10-minute 128 kbit/s MP3 over loopback http on a PulseAudio null sink, mpv --no-video playing the same "
           "file on the same sink at the same time; "
        << kRounds << " rounds of " << kSeconds << " s per view, the views in turn (medians)\n";
    for (qsizetype v = 0; v < views.size(); ++v) {
        const Figures &f = figures[v];
        out << views[v].name << ": ours " << fixed(median(f.ours)) << " ms/s, mpv " << fixed(median(f.peer))
            << " ms/s; frames drawn " << fixed(median(f.frames)) << " a second (most " << fixed(maximum(f.frames))
            << "); UI event loop wake-ups " << fixed(median(f.wakeups)) << " a second (the UI thread slept "
            << fixed(median(f.sleeps)) << " times a second, lock waits included)\n";
    }
    for (qsizetype v : {2, 0, 1})
        out << "audio playing, " << views[v].name << ", CPU against mpv --no-video: ratio "
            << fixed(median(figures[v].ratio), 2) << "\n";
    out << "frames rendered per second while only the position changes: now-playing "
        << fixed(median(figures[0].frames)) << ", list with the mini-player " << fixed(median(figures[1].frames))
        << "\n";
    out << "UI-thread wake-ups per second with the window unmapped: " << fixed(median(figures[2].wakeups))
        << " (event loop), " << fixed(median(figures[2].sleeps)) << " (all sleeps of the thread)\n";
    out.flush();
    return 0;
}
