// The video view against a bare program of the same run: libmpv's render API
// drawing the same loopback URL into an offscreen OpenGL framebuffer of the
// view's size. Times open to the first frame drawn and the CPU time per
// second of playback of a 720p video. Needs an X server (xvfb-run). Prints
// medians; the last line carries the ratio.
#include "platform/mpv_library.h"
#include "platform/mpv_video_item.h"
#include "video_fixture.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>
#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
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
constexpr int kCpuSeconds = 8;
const QSize kViewSize(640, 360);

double median(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

// Runs the event loop until done() or `limitMs`, looking every 2 ms.
bool spin(const std::function<bool()> &done, int limitMs = 15000)
{
    QElapsedTimer t;
    t.start();
    QEventLoop loop;
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() >= limitMs)
            loop.quit();
    });
    check.start(2);
    if (!done())
        loop.exec();
    return done();
}

// Runs the event loop for `ms`, sleeping when nothing happens: the CPU time
// measured around it is the players' own.
void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The baseline: a libmpv handle with the view's options, its render context
// on an offscreen surface, each frame drawn into a framebuffer of the view's
// size on the main thread when libmpv asks.
class BarePlayer : public QObject
{
public:
    BarePlayer()
    {
        _surface.create();
        _context.create();
        _context.makeCurrent(&_surface);
        _fbo = std::make_unique<QOpenGLFramebufferObject>(kViewSize);
        const MpvLibrary &m = mpv();
        _h = m.mpv_create();
        for (auto [k, v] : {std::pair{"vo", "libmpv"}, {"hwdec", "no"}, {"gpu-hwdec-interop", "no"}, {"ao", "null"},
                            {"config", "no"}, {"load-scripts", "no"}, {"ytdl", "no"}, {"terminal", "no"},
                            {"input-default-bindings", "no"}, {"osc", "no"}, {"idle", "yes"}, {"keep-open", "yes"}})
            m.mpv_set_option_string(_h, k, v);
        m.mpv_initialize(_h);
        m.mpv_set_wakeup_callback(_h, [](void *self) {
            auto *p = static_cast<BarePlayer *>(self);
            QMetaObject::invokeMethod(p, [p] { p->_drain(); }, Qt::QueuedConnection);
        }, this);
        mpv_opengl_init_params gl{[](void *, const char *name) -> void * {
            return reinterpret_cast<void *>(QOpenGLContext::currentContext()->getProcAddress(name));
        }, nullptr};
        mpv_render_param params[]{{MPV_RENDER_PARAM_API_TYPE, const_cast<char *>(MPV_RENDER_API_TYPE_OPENGL)},
                                  {MPV_RENDER_PARAM_OPENGL_INIT_PARAMS, &gl},
                                  {MPV_RENDER_PARAM_INVALID, nullptr}};
        m.mpv_render_context_create(&_render, _h, params);
        m.mpv_render_context_set_update_callback(_render, [](void *self) {
            auto *p = static_cast<BarePlayer *>(self);
            if (!p->_renderPosted.exchange(true))
                QMetaObject::invokeMethod(p, [p] { p->_draw(); }, Qt::QueuedConnection);
        }, this);
    }
    ~BarePlayer() override
    {
        const MpvLibrary &m = mpv();
        _context.makeCurrent(&_surface);
        m.mpv_render_context_free(_render);
        _fbo.reset();
        m.mpv_set_wakeup_callback(_h, nullptr, nullptr);
        m.mpv_terminate_destroy(_h);
    }

    void open(const QByteArray &url)
    {
        const char *args[]{"loadfile", url.constData(), "replace", nullptr};
        mpv().mpv_command_async(_h, 0, args);
    }
    [[nodiscard]] quint64 frames() const { return _frames; }

private:
    void _drain()
    {
        while (mpv().mpv_wait_event(_h, 0)->event_id != MPV_EVENT_NONE) {
        }
    }
    void _draw()
    {
        _renderPosted = false;
        _context.makeCurrent(&_surface);
        const MpvLibrary &m = mpv();
        if (!(m.mpv_render_context_update(_render) & MPV_RENDER_UPDATE_FRAME))
            return;
        mpv_opengl_fbo fbo{static_cast<int>(_fbo->handle()), _fbo->width(), _fbo->height(), 0};
        int flip = 0;
        mpv_render_param params[]{{MPV_RENDER_PARAM_OPENGL_FBO, &fbo},
                                  {MPV_RENDER_PARAM_FLIP_Y, &flip},
                                  {MPV_RENDER_PARAM_INVALID, nullptr}};
        m.mpv_render_context_render(_render, params);
        _context.functions()->glFinish();   // drawn, as a swapped window frame is
        ++_frames;
    }

    QOffscreenSurface _surface;
    QOpenGLContext _context;
    std::unique_ptr<QOpenGLFramebufferObject> _fbo;
    mpv_handle *_h = nullptr;
    mpv_render_context *_render = nullptr;
    std::atomic<bool> _renderPosted{false};
    quint64 _frames = 0;
};

// The view as a screen shows it: a window of the view's size holding it.
struct ViewWindow {
    std::unique_ptr<QQuickWindow> window;
    MpvVideoItem *player = nullptr;
    std::atomic<qint64> firstFrameAt{-1};
    std::atomic<quint64> swaps{0};
};

MpvVideoItem *findPlayer(QQuickItem *item)
{
    if (auto *player = qobject_cast<MpvVideoItem *>(item))
        return player;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        if (MpvVideoItem *found = findPlayer(child))
            return found;
    return nullptr;
}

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
    out->player = findPlayer(out->window->contentItem());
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
    QQuickWindow::setGraphicsApi(QSGRendererInterface::OpenGL);
    QGuiApplication app(argc, argv);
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

    std::vector<double> bareOpen, viewOpen;
    for (int round = 0; round < kRounds; ++round) {
        // Each side gets a new player and a moment to settle before the open.
        {
            BarePlayer bare;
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

    // CPU per second of steady playback, from one second after the first frame.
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
    std::pair<double, double> bareCpu, viewCpu;
    quint64 windowFrames = 0;
    {
        BarePlayer bare;
        bareCpu = measure([&] { bare.open(url); }, [&] { return bare.frames(); });
    }
    spinFor(300);
    {
        auto view = showView(engine, clock);
        viewCpu = measure([&] { view->player->open(QUrl::fromEncoded(url)); },
                          [&] { return view->player->framesDrawn(); });
        windowFrames = view->swaps;
    }

    const double bareMs = median(bareOpen), viewMs = median(viewOpen);
    out << "video 1280x720 25 fps over loopback http, drawn at " << kViewSize.width() << "x" << kViewSize.height()
        << ", " << kRounds << " open rounds (medians), " << kCpuSeconds << " s of playback for CPU\n";
    out << "open to first frame, fastest and slowest: bare " << QString::number(*std::min_element(bareOpen.begin(), bareOpen.end()), 'f', 1)
        << "-" << QString::number(*std::max_element(bareOpen.begin(), bareOpen.end()), 'f', 1) << " ms, view "
        << QString::number(*std::min_element(viewOpen.begin(), viewOpen.end()), 'f', 1) << "-"
        << QString::number(*std::max_element(viewOpen.begin(), viewOpen.end()), 'f', 1) << " ms\n";
    out << "frames drawn per second: bare " << QString::number(bareCpu.second, 'f', 1) << ", view "
        << QString::number(viewCpu.second, 'f', 1) << " (window frames in all: " << windowFrames << ")\n";
    out << "open to first frame drawn: ours " << QString::number(viewMs, 'f', 1) << " ms, baseline "
        << QString::number(bareMs, 'f', 1) << " ms, ratio " << QString::number(viewMs / bareMs, 'f', 2) << "\n";
    out << "CPU per second of 720p playback: ours " << QString::number(viewCpu.first, 'f', 1) << " ms/s, baseline "
        << QString::number(bareCpu.first, 'f', 1) << " ms/s, ratio "
        << QString::number(viewCpu.first / bareCpu.first, 'f', 2) << "\n";
    return 0;
}
