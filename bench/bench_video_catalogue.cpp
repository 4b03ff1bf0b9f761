// The video catalogue with 100,000 rows in video, in a real window 1280x800
// (the three-column grid): the load from the store to the first drawn grid
// (against the bare store query, measured in the same run), each selector
// choice to its next drawn frame (against the 16.7 ms of one frame), and
// scrolling the grid while its thumbnails come from a loopback server.
// Needs an X server:
//   xvfb-run -a -s "-screen 0 1280x800x24" build/bench/bench_video_catalogue
#include "platform/graphics_choice.h"
#include "audio_helpers/page_manager.h"
#include "common/service_locator.h"
#include "common/sql_manager.h"
#include "platform/image_cache.h"
#include "bench_support.h"
#include "view/video_all.h"

#include <httplib.h>

#include <QBuffer>
#include <QElapsedTimer>
#include <QImage>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSurfaceFormat>
#include <QTemporaryDir>
#include <QTextStream>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <thread>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

constexpr int kRows = 100000;
constexpr int kRounds = 5;
constexpr double kFrameMs = 1000.0 / 60;

const char *const kWindow = R"(
import QtQuick
import QtQuick.Controls
import Ostrel.Ui
ApplicationWindow {
    width: 1280; height: 800; visible: true
    font.family: Theme.fontFamily; font.pixelSize: Theme.bodySize
    VideoAll { anchors.fill: parent }
})";

void fillStore(const QString &thumbnails)
{
    SqlManager &sql = getIt().get<SqlManager>();
    QFuture<qint64> last;
    for (int i = 1; i <= kRows; ++i) {
        last = sql.insertMap(QStringLiteral("video"),
                             {{"id", i},
                              {"number", i % 7 ? QVariant(QStringLiteral("第%1篇").arg(i)) : QVariant(QString())},
                              {"year", QString::number(2000 + i % 25)},
                              {"title", QStringLiteral("讲道第%1篇：因信称义").arg(i)},
                              {"speaker", QStringLiteral("传道人%1").arg(i % 40)},
                              {"attribution", QStringLiteral("恩典堂")},
                              {"license", QStringLiteral("CC BY 4.0")},
                              {"url", QStringLiteral("http://127.0.0.1/media/%1.mp4").arg(i)},
                              // Distinct addresses, so each is fetched and decoded.
                              {"thumbnail", thumbnails + QStringLiteral("t/%1.jpg").arg(i % 2000)}});
    }
    waitFor([&] { return last.isFinished(); });
}

double bareQueryMs()
{
    QElapsedTimer timer;
    timer.start();
    QFuture<SqlRows> rows = getIt().get<SqlManager>().queryList(QStringLiteral("video"));
    bool done = false;
    rows.then(qApp, [&](const SqlRows &) { done = true; });
    waitFor([&] { return done; });
    return timer.nsecsElapsed() / 1e6;
}

} // namespace

int main(int argc, char **argv)
{
    // Frames on this thread and unthrottled, so a frame's time is its work.
    qputenv("QSG_RENDER_LOOP", "basic");
    QSurfaceFormat format = QSurfaceFormat::defaultFormat();
    format.setSwapInterval(0);
    QSurfaceFormat::setDefaultFormat(format);
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    QTemporaryDir home;
    qputenv("HOME", QFile::encodeName(home.path()));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path() + "/.config"));
    qputenv("XDG_CACHE_HOME", QFile::encodeName(home.path() + "/.cache"));

    // Thumbnails of 640x360 from loopback, one picture under many addresses.
    QImage picture(640, 360, QImage::Format_RGB32);
    picture.fill(QColor("#3B82F6"));
    QByteArray jpeg;
    QBuffer buffer(&jpeg);
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "JPEG", 85);
    const std::string jpegBytes = jpeg.toStdString();
    httplib::Server http;
    http.Get(R"(/t/(\d+)\.jpg)", [&](const httplib::Request &, httplib::Response &res) { res.set_content(jpegBytes, "image/jpeg"); });
    const int port = http.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { http.listen_after_bind(); });

    DatabaseFactory databases;
    DatabaseFactory::setDefault(&databases);
    getIt().registerSingleton<PlaybackHandler>(new PlaybackHandler);   // plays nothing
    getIt().registerLazySingleton<PageManager>([] { return new PageManager; });
    getIt().registerLazySingleton<SqlManager>([] { return new SqlManager; });
    QElapsedTimer fill;
    fill.start();
    fillStore(QStringLiteral("http://127.0.0.1:%1/").arg(port));
    const double fillMs = fill.nsecsElapsed() / 1e6;

    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));
    installImageCache(engine);
    QQmlComponent component(&engine);
    component.setData(kWindow, QUrl(QStringLiteral("qrc:/bench/Window.qml")));
    QElapsedTimer cold;
    cold.start();
    std::unique_ptr<QObject> root(component.create());
    auto *window = qobject_cast<QQuickWindow *>(root.get());
    if (!window)
        qFatal("%s", qPrintable(component.errorString()));
    auto *screen = root->findChild<VideoAll *>();
    FrameClock clock(window);
    // The first build: window, screen and its load, to the first frame with tiles.
    waitFor([&] { return screen->loadsShown() == 1; });
    clock.start();
    const double coldLoaded = cold.nsecsElapsed() / 1e6;
    clock.toNextFrame();
    const double coldDrawn = cold.nsecsElapsed() / 1e6;
    if (screen->count() != kRows)
        qFatal("expected %d rows, the grid has %d", kRows, screen->count());
    auto *list = root->findChild<QQuickItem *>(QStringLiteral("videoList"));
    auto *contentItem = list->property("contentItem").value<QQuickItem *>();
    auto lines = [&] { return int(contentItem->childItems().size()); };
    const int linesAfterLoad = lines();

    // A frame with nothing changed: what drawing alone costs here.
    QList<double> idle;
    for (int i = 0; i < 20; ++i) {
        clock.start();
        idle << clock.toNextFrame();
    }

    // Loads again (what a refresh runs), to the next drawn frame; and, while
    // a load runs under an animation, the longest the window stood still.
    QList<double> bare, loaded, drawn, stills;
    for (int i = 0; i < kRounds; ++i) {
        bare << bareQueryMs();
        int before = screen->loadsShown();
        clock.start();
        screen->_fetchVideo();
        waitFor([&] { return screen->loadsShown() > before; });
        loaded << clock.elapsed();
        drawn << clock.toNextFrame();

        before = screen->loadsShown();
        clock.drawContinuously(true);
        screen->_fetchVideo();
        waitFor([&] { return screen->loadsShown() > before; });
        clock.start();
        clock.toNextFrame();
        clock.drawContinuously(false);
        stills << clock.longestGap();
    }

    // Every choice of each selector, the other one on "All", then both set.
    QList<double> chooseCall, chooseDrawn;
    auto choose = [&](bool year, int index) {
        clock.start();
        year ? screen->chooseYear(index) : screen->chooseSpeaker(index);
        chooseCall << clock.elapsed();
        chooseDrawn << clock.toNextFrame();
    };
    const int years = int(screen->yearOptions().size());
    const int speakers = int(screen->speakerOptions().size());
    for (int y = 1; y < years; ++y)
        choose(true, y);
    choose(true, 0);
    for (int s = 1; s < speakers; ++s)
        choose(false, s);
    for (int y = 1; y < years; ++y)
        choose(true, y);
    choose(true, 0);
    choose(false, 0);

    // Scrolling the three-column grid 300 px a frame, thumbnails arriving as
    // they come into view.
    QList<double> scrollFrames;
    for (int i = 1; i <= 300; ++i) {
        clock.start();
        list->setProperty("contentY", i * 300.0);
        scrollFrames << clock.toNextFrame();
    }
    const int linesAfterScroll = lines();
    // Far jumps, as dragging the scroll bar does.
    QList<double> jumpFrames;
    for (int i = 1; i <= 20; ++i) {
        clock.start();
        QMetaObject::invokeMethod(list, "positionViewAtIndex", Q_ARG(int, (kRows / 3) * ((i * 7) % 20) / 20),
                                  Q_ARG(int, 0));
        jumpFrames << clock.toNextFrame();
    }

    http.stop();
    serving.join();

    QTextStream out(stdout);
    out << "rows in video: " << kRows << " (stored in " << ms(fillMs) << "), window 1280x800 (3 columns), " << kRounds
        << " load rounds, " << chooseCall.size() << " selector choices (medians, max)\n";
    out << "first build, window and screen to loaded rows: " << ms(coldLoaded) << ", to the first drawn grid: "
        << ms(coldDrawn) << "\n";
    out << "grid lines built: " << linesAfterLoad << " after load, " << linesAfterScroll << " after scrolling\n";
    out << "a frame with nothing changed (drawing alone): " << ms(median(idle)) << "\n";
    out << "baseline, bare store query of the table: " << ms(median(bare)) << "\n";
    out << "load (query, records, choices): " << ms(median(loaded)) << ", to the first drawn grid: " << ms(median(drawn))
        << "\n";
    out << "longest time the window stood still during a load: " << ms(median(stills)) << " (max "
        << ms(maximum(stills)) << ")\n";
    out << "selector choice, the call: " << ms(median(chooseCall)) << " (max " << ms(maximum(chooseCall))
        << "), to its drawn frame: " << ms(median(chooseDrawn)) << " (max " << ms(maximum(chooseDrawn)) << ")\n";
    out << "scrolling 300 px a frame: " << ms(median(scrollFrames)) << " a frame (max " << ms(maximum(scrollFrames))
        << "); far jumps: " << ms(median(jumpFrames)) << " (max " << ms(maximum(jumpFrames)) << ")\n";
    out << "video catalogue load " << kRows << " rows: ours " << ms(median(drawn)) << ", baseline " << ms(median(bare))
        << ", ratio " << QString::number(median(drawn) / median(bare), 'f', 2) << "\n";
    out << "selector choice, the call (slowest): ours " << ms(maximum(chooseCall)) << ", one frame " << ms(kFrameMs)
        << ", ratio " << QString::number(maximum(chooseCall) / kFrameMs, 'f', 2) << "\n";
    out << "selector choice to its drawn grid (median): ours " << ms(median(chooseDrawn))
        << ", a frame with nothing changed " << ms(median(idle)) << ", ratio "
        << QString::number(median(chooseDrawn) / median(idle), 'f', 2) << "\n";
    out << "grid scrolling 300 px a frame (median): ours " << ms(median(scrollFrames))
        << ", a frame with nothing changed " << ms(median(idle)) << ", ratio "
        << QString::number(median(scrollFrames) / median(idle), 'f', 2) << "\n";
    return 0;
}
