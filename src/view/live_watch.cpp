#include "view/live_watch.h"

#include <algorithm>

using namespace std::chrono_literals;

void LiveWatch::opening(Ms now)
{
    if (_stopped || _gaveUp)
        return;
    _opened = true;
    _retryAt.reset();
    _progressAt = now;
    _positionAtOpen = _lastPosition;
}

LiveWatch::Seen LiveWatch::look(const LiveSample &sample, Ms now)
{
    if (_stopped)
        return {};
    if (sample.frames != _lastFrames || sample.position != _lastPosition) {
        _lastFrames = sample.frames;
        _lastPosition = sample.position;
        _progressAt = now;
        // Only a stream that plays counts: a position left over from before
        // an open, or one that moves while libmpv still fills its cache, does not.
        // Nor does a frame drawn again while the position stays where the
        // last open left it (the picture redrawn as the next attempt begins).
        if (!sample.buffering && !sample.ended && !sample.failed && sample.position > 0
            && sample.position != _positionAtOpen) {
            _played = true;
            if (_attempt == 0 && !_retryAt)
                return {};
            Seen seen{Seen::PlaysAgain, _attempt, now - _droppedAt};
            _attempt = 0;
            _failure = {};
            _retryAt.reset();
            return seen;
        }
    }
    // A listener's pause, a wait for the next attempt, an address given up
    // on: nothing is expected to move meanwhile.
    if (!_opened || _gaveUp || _retryAt || sample.paused) {
        _progressAt = now;
        return {};
    }
    if (now - _progressAt < _timing.stallLimit)
        return {};
    _progressAt = now;
    return {Seen::Stalled};
}

LiveWatch::Decision LiveWatch::ended(const FailureReason &failure, Ms now)
{
    if (_stopped || _gaveUp || !_opened || _retryAt)
        return {};
    if (_attempt == 0)
        _droppedAt = now;
    ++_attempt;
    RetryPace pace = retryPace(failure.kind);
    // A stream that has played here and is then not found is being started
    // again (a restarted server has not written its playlist yet), not one
    // that has yet to begin: it is waited out as an outage.
    if (pace == RetryPace::Slowly && failure.kind == FailureKind::NotFound && _played)
        pace = RetryPace::Soon;
    _failure = pace == RetryPace::Soon ? FailureReason{} : failure;
    if (pace == RetryPace::Never) {
        _gaveUp = true;
        return {Decision::GiveUp};
    }
    const Ms wait = pace == RetryPace::Slowly ? _timing.lastingWait : _waitBefore(_attempt);
    _retryAt = now + wait;
    return {Decision::Retry, wait};
}

LiveWatch::Ms LiveWatch::_waitBefore(int attempt) const
{
    if (_timing.steps.empty())
        return 1s;
    return _timing.steps[std::min(std::size_t(attempt - 1), _timing.steps.size() - 1)];
}

QString LiveWatch::statusText(Ms now) const
{
    if (_attempt == 0)
        return {};   // playing, or the first open
    const QString failed = listenerLine(_failure, FailureSubject::Live);
    if (_gaveUp)
        return failed;
    const qint64 left = _retryAt ? std::max<qint64>((*_retryAt - now).count() + 999, 1000) / 1000 : 0;
    if (_failure.isFailure())
        return failed + (_retryAt ? QStringLiteral("，%1 秒后再试").arg(left) : QStringLiteral("，正在再试…"));
    if (_retryAt)
        return QStringLiteral("连接中断，%1 秒后第 %2 次重新连接").arg(left).arg(_attempt);
    return QStringLiteral("连接中断，正在第 %1 次重新连接…").arg(_attempt);
}
