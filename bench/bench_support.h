#pragma once

// What the benchmarks share: waiting on the event loop, timing a window's
// frames, printing figures, and the bare libmpv render program the video
// benchmarks measure against.
#include "figures.h"
#include "platform/mpv_library.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QEventLoop>
#include <QList>
#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLFramebufferObject>
#include <QOpenGLFunctions>
#include <QQuickItem>
#include <QQuickWindow>
#include <QString>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <limits>
#include <functional>
#include <memory>
#include <utility>

#include <unistd.h>

// Processor time (user and system, all threads) a process has used so far,
// in milliseconds; NaN when it is gone.
inline double processCpuMs(qint64 pid)
{
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (!stat.open(QIODevice::ReadOnly))
        return std::numeric_limits<double>::quiet_NaN();
    const QByteArray line = stat.readAll();
    // The fields after the command's closing parenthesis: utime is the 12th, stime the 13th.
    const QList<QByteArray> fields = line.mid(line.lastIndexOf(')') + 2).split(' ');
    return (fields.at(11).toDouble() + fields.at(12).toDouble()) * 1000.0 / double(sysconf(_SC_CLK_TCK));
}

// How often a thread of this process has gone to sleep so far: each sleep
// ends in a wake-up.
inline qint64 threadSleeps(qint64 tid)
{
    QFile status(QStringLiteral("/proc/self/task/%1/status").arg(tid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray &line : status.readAll().split('\n')) {
        if (line.startsWith("voluntary_ctxt_switches:"))
            return line.mid(line.indexOf(':') + 1).trimmed().toLongLong();
    }
    return -1;
}

// The first item of type T in item's tree, depth first; null when none.
template <typename T>
T *findItemOf(QQuickItem *item)
{
    if (auto *found = qobject_cast<T *>(item))
        return found;
    const auto children = item->childItems();
    for (QQuickItem *child : children)
        if (T *found = findItemOf<T>(child))
            return found;
    return nullptr;
}

template <typename F>
void waitFor(F done)
{
    while (!done())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Milliseconds from now until `window` has swapped its next frame.
class FrameClock
{
public:
    explicit FrameClock(QQuickWindow *window) : _window(window)
    {
        _sinceSwap.start();
        QObject::connect(window, &QQuickWindow::frameSwapped, window, [this] {
            ++_frames;
            _longestGap = std::max(_longestGap, _sinceSwap.nsecsElapsed() / 1e6);
            _sinceSwap.start();
            if (_continuous)
                _window->update();
        });
    }
    // Draws frame after frame, as an animation would, and notes the longest
    // time between two of them: how long the window stood still.
    void drawContinuously(bool on)
    {
        _continuous = on;
        if (!on)
            return;
        _longestGap = 0;
        _sinceSwap.start();
        _window->update();
    }
    [[nodiscard]] double longestGap() const { return _longestGap; }
    void start()
    {
        _seen = _frames;
        _timer.start();
    }
    double toNextFrame()
    {
        _window->update();
        waitFor([this] { return _frames > _seen; });
        return _timer.nsecsElapsed() / 1e6;
    }
    [[nodiscard]] double elapsed() const { return _timer.nsecsElapsed() / 1e6; }

private:
    QQuickWindow *_window;
    QElapsedTimer _timer;
    QElapsedTimer _sinceSwap;
    bool _continuous = false;
    double _longestGap = 0;
    int _frames = 0;
    int _seen = 0;
};

// Runs the event loop until done() or `limitMs`, looking every 2 ms.
inline bool spin(const std::function<bool()> &done, int limitMs = 15000)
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
inline void spinFor(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, &loop, &QEventLoop::quit);
    loop.exec();
}

// The baseline of the video benchmarks: a libmpv handle with the video
// view's options, its render context on an offscreen surface, each frame
// drawn into a framebuffer of `size` on the main thread when libmpv asks.
class BarePlayer : public QObject
{
public:
    explicit BarePlayer(QSize size)
    {
        _surface.create();
        _context.create();
        _context.makeCurrent(&_surface);
        _fbo = std::make_unique<QOpenGLFramebufferObject>(size);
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
    BarePlayer(const BarePlayer &) = delete;
    BarePlayer &operator=(const BarePlayer &) = delete;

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
