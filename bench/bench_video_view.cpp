// The video view against a bare program of the same run: libmpv's render API
// drawing the same loopback URL into an offscreen OpenGL framebuffer of the
// view's size. Times open to the first frame drawn and the CPU time per
// second of playback of a 720p video. Needs an X server (xvfb-run). Prints
// medians; the last line carries the ratio.
#include "platform/graphics_choice.h"
#include "bench_support.h"
#include "platform/mpv_video_item.h"
#include "video_fixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QQmlComponent>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextStream>
#include <QtQml/qqmlextensionplugin.h>

#include <algorithm>
#include <atomic>
#include <clocale>
#include <ctime>
#include <functional>

Q_IMPORT_QML_PLUGIN(Ostrel_UiPlugin)

namespace {

constexpr int kRounds = 9;
constexpr int kCpuSeconds = 4;
constexpr int kCpuRounds = 3;
const QSize kViewSize(640, 360);

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// The view as a screen shows it: a window of the view's size holding it.
struct ViewWindow {
    std::unique_ptr<QQuickWindow> window;
    MpvVideoItem *player = nullptr;
    std::atomic<qint64> firstFrameAt{-1};
    std::atomic<quint64> swaps{0};
};

std::unique_ptr<ViewWindow> showView(QQmlEngine &engine, const QElapsedTimer &clock)
{
    QQmlComponent component(&engine);
    component.setData(QByteArrayLiteral("import QtQuick\nimport Ostrel.Ui\nWindow { width: 640; height: 360; visible: true\n"
                                        "VideoView { anchors.fill: parent } }"),
                      QUrl(QStringLiteral("qrc:/bench_video_view/window.qml")));
    auto out = std::make_unique<ViewWindow>();
    out->window.reset(qobject_cast<QQuickWindow *>(component.create()));
    if (!out->window)
        qFatal("cannot make the view: %s", qPrintable(component.errorString()));
    out->player = findItemOf<MpvVideoItem>(out->window->contentItem());
    if (!out->player)
        qFatal("no video item in the view");
    ViewWindow *raw = out.get();
    // A frame with the first video frame in it is on screen once swapped.
    QObject::connect(out->window.get(), &QQuickWindow::frameSwapped, out->window.get(), [raw, &clock] {
        ++raw->swaps;
        if (raw->firstFrameAt < 0 && raw->player->framesDrawn() > 0)
            raw->firstFrameAt = clock.nsecsElapsed();
    }, Qt::DirectConnection);
    if (!spin([&] { return raw->player->outputReady(); }))
        qFatal("the view's output never became ready");
    return out;
}

} // namespace

int main(int argc, char **argv)
{
    QGuiApplication app(argc, argv);
    chooseGraphicsPath();   // before the first window
    std::setlocale(LC_NUMERIC, "C");
    initMpvLibrary();
    MpvVideoItem::setDefaultAudioOutput(QStringLiteral("null"));
    QTextStream out(stdout);

    TestHttpServer server;
    VideoFixture media(server, QStringLiteral("1280x720"), 20);
    if (!media.ok())
        qFatal("%s", qPrintable(media.error()));
    const QByteArray url = media.videoUrl().toEncoded();
    QQmlEngine engine;
    engine.addImportPath(QStringLiteral("qrc:/"));   // where the app's module lies
    QElapsedTimer clock;
    clock.start();

    QList<double> bareOpen, viewOpen;
    for (int round = 0; round < kRounds; ++round) {
        // Each side gets a new player and a moment to settle before the open.
        {
            BarePlayer bare(kViewSize);
            spinFor(300);
            const qint64 t0 = clock.nsecsElapsed();
            bare.open(url);
            if (!spin([&] { return bare.frames() > 0; }))
                qFatal("the bare player drew no frame");
            bareOpen.push_back((clock.nsecsElapsed() - t0) / 1e6);
        }
        {
            auto view = showView(engine, clock);
            spinFor(300);
            const qint64 t0 = clock.nsecsElapsed();
            view->player->open(QUrl::fromEncoded(url));
            if (!spin([&] { return view->firstFrameAt >= 0; }))
                qFatal("the view drew no frame");
            viewOpen.push_back((view->firstFrameAt - t0) / 1e6);
        }
        spinFor(200);
    }

    // CPU per second of steady playback, from one second after the first
    // frame; the two sides alternate so that the machine's load falls on both.
    auto measure = [&](const std::function<void()> &openIt, const std::function<quint64()> &frames) {
        openIt();
        spin([&] { return frames() > 0; });
        spinFor(1000);
        const double cpu0 = cpuSeconds();
        const quint64 f0 = frames();
        QElapsedTimer wall;
        wall.start();
        spinFor(kCpuSeconds * 1000);
        const double seconds = wall.nsecsElapsed() / 1e9;
        return std::pair{(cpuSeconds() - cpu0) * 1000 / seconds, (frames() - f0) / seconds};
    };
    QList<double> bareCpu, viewCpu, cpuRatios, bareFps, viewFps;
    QList<double> windowFps;
    for (int round = 0; round < kCpuRounds; ++round) {
        {
            BarePlayer bare(kViewSize);
            const auto [cpu, fps] = measure([&] { bare.open(url); }, [&] { return bare.frames(); });
            bareCpu << cpu;
            bareFps << fps;
        }
        spinFor(300);
        {
            auto view = showView(engine, clock);
            quint64 swaps0 = 0;
            QElapsedTimer wall;
            const auto [cpu, fps] = measure([&] { view->player->open(QUrl::fromEncoded(url)); },
                                            [&] {
                                                if (!wall.isValid() && view->player->framesDrawn() > 0) {
                                                    wall.start();
                                                    swaps0 = view->swaps;
                                                }
                                                return view->player->framesDrawn();
                                            });
            viewCpu << cpu;
            viewFps << fps;
            windowFps << (view->swaps - swaps0) / (wall.nsecsElapsed() / 1e9);
        }
        cpuRatios << viewCpu.last() / bareCpu.last();
        spinFor(300);
    }

    const double bareMs = median(bareOpen), viewMs = median(viewOpen);
    out << "video 1280x720 25 fps over loopback http, drawn at " << kViewSize.width() << "x" << kViewSize.height()
        << ", " << kRounds << " open rounds (medians), " << kCpuRounds << " alternating rounds of " << kCpuSeconds
        << " s of playback for CPU\n";
    out << "open to first frame, fastest and slowest: bare " << QString::number(*std::min_element(bareOpen.begin(), bareOpen.end()), 'f', 1)
        << "-" << QString::number(*std::max_element(bareOpen.begin(), bareOpen.end()), 'f', 1) << " ms, view "
        << QString::number(*std::min_element(viewOpen.begin(), viewOpen.end()), 'f', 1) << "-"
        << QString::number(*std::max_element(viewOpen.begin(), viewOpen.end()), 'f', 1) << " ms\n";
    out << "frames drawn per second: bare " << QString::number(median(bareFps), 'f', 1) << ", view "
        << QString::number(median(viewFps), 'f', 1) << ", window frames per second " << QString::number(median(windowFps), 'f', 1) << "\n";
    out << "open to first frame drawn: ours " << QString::number(viewMs, 'f', 1) << " ms, baseline "
        << QString::number(bareMs, 'f', 1) << " ms, ratio " << QString::number(viewMs / bareMs, 'f', 2) << "\n";
    out << "CPU per second of 720p playback (median of the rounds' ratios): ours "
        << QString::number(median(viewCpu), 'f', 1) << " ms/s, baseline " << QString::number(median(bareCpu), 'f', 1)
        << " ms/s, ratio " << QString::number(median(cpuRatios), 'f', 2) << "\n";
    return 0;
}
