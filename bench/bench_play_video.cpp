// The video player screen from its push to its first frame, against the bare
// render program of the same run opening the same loopback URL. Ours: the
// app's window (800x600), the store holding one video row whose url points
// at a loopback server, `/playVideo/<id>` pushed on the router as the video
// tile does, timed to the window's swap of the first frame with video in it.
// The bare program makes its libmpv handle and render context and loads the
// URL, timed to its first frame drawn into an offscreen framebuffer of the
// view's size; it is also timed from the load alone, its handle made before.
// Rounds alternate; one warm-up round is not counted. Needs an X server
// (xvfb-run). Prints medians; the last line carries the ratio.
#include "platform/graphics_choice.h"
#include "bench_support.h"
#include "fake_handler.h"
#include "platform/mpv_video_item.h"
#include "quick_support.h"
#include "route/app_route.h"
#include "view/play_video.h"
#include "test_support.h"
#include "video_fixture.h"

#include <QGuiApplication>
#include <QMutex>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QTextStream>
#include <QtQml/qqmlextensionplugin.h>

#include <clocale>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

constexpr int kRounds = 15;
constexpr qint64 kVideoId = 7;

// The frame counter of the player on the pushed page, read on the render
// thread when the window has swapped a frame.
class FirstFrameWatch
{
public:
    FirstFrameWatch(QQuickWindow *window, const QElapsedTimer &clock)
    {
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this, &clock] {
            QMutexLocker lock(&_mutex);
            if (_at < 0 && _frames && _frames->load() > 0)
                _at = clock.nsecsElapsed();
        }, Qt::DirectConnection);
    }
    void watch(std::shared_ptr<std::atomic<quint64>> frames)
    {
        QMutexLocker lock(&_mutex);
        _frames = std::move(frames);
        _at = -1;
    }
    [[nodiscard]] qint64 at()
    {
        QMutexLocker lock(&_mutex);
        return _at;
    }

private:
    QMutex _mutex;
    std::shared_ptr<std::atomic<quint64>> _frames;
    qint64 _at = -1;
};

} // namespace

int main(int argc, char **argv)
{
    useRuntimeDir();
    PrivateSessionBus bus;   // the wake lock's calls go over a session bus, as on a desktop
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    std::setlocale(LC_NUMERIC, "C");
    initMpvLibrary();
    MpvVideoItem::setDefaultAudioOutput(QStringLiteral("null"));
    QTextStream out(stdout);

    auto home = useFreshHome();
    TestHttpServer server;
    VideoFixture media(server, QStringLiteral("1280x720"), 20);
    if (!media.ok())
        qFatal("%s", qPrintable(media.error()));
    const QByteArray url = media.videoUrl().toEncoded();

    DatabaseFactory databases;
    FakeHandler handler;
    registerServices(&handler, databases);
    SqlManager &sql = getIt().get<SqlManager>();
    await(sql.deleteAll(QStringLiteral("video")));
    await(sql.insertMap(QStringLiteral("video"), {{"id", kVideoId}, {"number", "第3篇"}, {"year", "2021"},
                                                  {"title", "恩典够用"}, {"speaker", "张长老"},
                                                  {"attribution", "恩典堂"}, {"license", "CC BY 4.0"},
                                                  {"url", QString::fromLatin1(url)}, {"thumbnail", ""}}));

    QQmlApplicationEngine engine;
    QQuickWindow *window = showAppWindow(engine);
    if (!window)
        qFatal("cannot show the app's window");
    QElapsedTimer clock;
    clock.start();
    FirstFrameWatch watch(window, clock);
    const QString route = QStringLiteral("/playVideo/%1").arg(kVideoId);
    QSize viewSize;

    // One push of the screen, timed from the push to each step; then its pop.
    struct Steps {
        double made = -1, lookedUp = -1, outputReady = -1, opened = -1, firstFrame = -1;
    };
    auto pushRound = [&] {
        spinFor(300);
        Steps steps;
        const qint64 t0 = clock.nsecsElapsed();
        auto since = [&] { return (clock.nsecsElapsed() - t0) / 1e6; };
        if (!router()->push(route))
            qFatal("the route was not pushed");
        // The page and its player are made during the push.
        QQuickItem *page = findItem(window, QStringLiteral("playVideo"));
        auto *player = page ? qobject_cast<MpvVideoItem *>(findItem(page, QStringLiteral("videoOutput"))) : nullptr;
        auto *state = page ? page->findChild<PlayVideo *>() : nullptr;
        if (!player || !state)
            qFatal("no video player or screen state on the pushed page");
        watch.watch(player->frameCounter());
        steps.made = since();
        QObject context;
        auto at = [&](double &step) {
            return [&step, &since] {
                if (step < 0)
                    step = since();
            };
        };
        QObject::connect(state, &PlayVideo::openRequested, &context, at(steps.lookedUp));
        QObject::connect(player, &MpvVideoItem::outputReadyChanged, &context, at(steps.outputReady));
        QObject::connect(player, &MpvVideoItem::durationChanged, &context, at(steps.opened));
        if (!state->url().isEmpty())
            steps.lookedUp = steps.made;
        if (player->outputReady())
            steps.outputReady = steps.made;
        if (!spin([&] { return watch.at() >= 0; }))
            qFatal("the screen drew no frame");
        steps.firstFrame = (watch.at() - t0) / 1e6;
        spin([&] { return steps.opened >= 0; }, 2000);   // the duration may be told after the first frame
        viewSize = player->size().toSize();
        QPointer<MpvVideoItem> gone(player);
        watch.watch(nullptr);
        router()->pop();
        if (!spin([&] { return !gone && !findItem(window, QStringLiteral("playVideo")); }))
            qFatal("the page stayed after its pop");
        return steps;
    };
    // The bare program: from nothing, or with its handle made beforehand.
    auto bareRound = [&](bool madeBefore) {
        spinFor(300);
        qint64 t0 = clock.nsecsElapsed();
        BarePlayer player(viewSize);
        if (madeBefore) {
            spinFor(300);
            t0 = clock.nsecsElapsed();
        }
        player.open(url);
        if (!spin([&] { return player.frames() > 0; }))
            qFatal("the bare player drew no frame");
        return (clock.nsecsElapsed() - t0) / 1e6;
    };

    QList<double> ours, bare, bareLoad, made, lookedUp, outputReady, opened;
    for (int round = -1; round < kRounds; ++round) {   // round -1 warms up
        const Steps s = pushRound();
        const double b = bareRound(false);
        const double load = bareRound(true);
        if (round < 0)
            continue;
        ours << s.firstFrame;
        made << s.made;
        lookedUp << s.lookedUp;
        outputReady << s.outputReady;
        opened << s.opened;
        bare << b;
        bareLoad << load;
    }

    auto range = [](const QList<double> &v) {
        return QString::number(*std::min_element(v.begin(), v.end()), 'f', 1) + "-"
            + QString::number(maximum(v), 'f', 1) + " ms";
    };
    const double oursMs = median(ours), bareMs = median(bare);
    out << "video 1280x720 25 fps over loopback http, window 800x600, view " << viewSize.width() << "x"
        << viewSize.height() << ", " << kRounds << " rounds each (medians)\n";
    out << "fastest and slowest: ours " << range(ours) << ", bare render " << range(bare) << "\n";
    out << "ours, from the push: page made " << ms(median(made)) << ", row looked up " << ms(median(lookedUp))
        << ", render context ready " << ms(median(outputReady)) << ", media opened " << ms(median(opened))
        << ", first frame swapped " << ms(oursMs) << "\n";
    out << "bare render, load alone (handle and render context made before): " << ms(median(bareLoad)) << "\n";
    out << "push to first frame: ours " << QString::number(oursMs, 'f', 1) << " ms, bare render "
        << QString::number(bareMs, 'f', 1) << " ms, ratio " << QString::number(oursMs / bareMs, 'f', 2) << "\n";
    return 0;
}
