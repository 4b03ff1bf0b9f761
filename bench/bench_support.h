#pragma once

// What the catalogue benchmarks share: waiting on the event loop, timing a
// window's frames, and printing figures.
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QList>
#include <QQuickWindow>
#include <QString>

#include <algorithm>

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

inline double median(QList<double> v)
{
    std::sort(v.begin(), v.end());
    return v.at(v.size() / 2);
}

inline double maximum(const QList<double> &v)
{
    return *std::max_element(v.begin(), v.end());
}

inline QString ms(double v)
{
    return QString::number(v, 'f', v < 10 ? 2 : 1) + QStringLiteral(" ms");
}
