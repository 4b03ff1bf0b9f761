#include "widget/seek_bar.h"

#include "widget/key_handling.h"

#include <algorithm>
#include <cmath>

SeekBarBase::SeekBarBase(QQuickItem *parent)
    : QQuickItem(parent)
{
    _keyRepeat.setSingleShot(true);
    _keyRepeat.setInterval(1000);
}

void SeekBarBase::setCurrent(double v)
{
    if (v == _current)
        return;
    _current = v;
    emit currentChanged();
    if (!_dragging)
        emit shownPositionChanged();
}

void SeekBarBase::setTotal(double v)
{
    if (v == _total)
        return;
    _total = v;
    emit totalChanged();
}

void SeekBarBase::setKeyStep(double v)
{
    if (v == _keyStep)
        return;
    _keyStep = v;
    emit keyStepChanged();
}

void SeekBarBase::setKeyRepeatInterval(int ms)
{
    if (ms == _keyRepeat.interval())
        return;
    _keyRepeat.setInterval(ms);
    emit keyRepeatIntervalChanged();
}

double SeekBarBase::value() const
{
    const double at = _keyRepeat.isActive() ? _keyTarget : shownPosition();
    return std::round(at / 1000);
}

double SeekBarBase::maximumValue() const
{
    return std::round(_total / 1000);
}

void SeekBarBase::setValue(double seconds)
{
    if (!(_total > 0) || !std::isfinite(seconds))
        return;
    seekTo(std::clamp(seconds * 1000, 0.0, _total));
}

bool SeekBarBase::seekByKey(int key)
{
    const double from = _keyRepeat.isActive() ? _keyTarget : _current;
    const double target = SeekRules::seekTarget(key, from, _total, _keyStep);
    if (target < 0)
        return false;
    seekTo(target);
    return true;
}

void SeekBarBase::seekTo(double target)
{
    _keyTarget = target;
    _keyRepeat.start();
    emit seekRequested(target);
    emit valueChanged();
}

void SeekBarBase::pressAt(double position)
{
    if (!(_total > 0))
        return;
    _dragPosition = position;
    setDragging(true);
    emit shownPositionChanged();
    emit dragSeekRequested(position);
}

void SeekBarBase::dragTo(double position)
{
    if (!_dragging || position == _dragPosition)
        return;
    _dragPosition = position;
    emit shownPositionChanged();
    emit dragSeekRequested(position);
}

void SeekBarBase::release()
{
    if (!_dragging)
        return;
    setDragging(false);
    _keyTarget = _dragPosition;
    _keyRepeat.start();   // the player has yet to get there
    emit seekRequested(_dragPosition);
    emit valueChanged();
    emit shownPositionChanged();
}

void SeekBarBase::cancel()
{
    if (!_dragging)
        return;
    setDragging(false);
    emit shownPositionChanged();
}

void SeekBarBase::setDragging(bool v)
{
    if (v == _dragging)
        return;
    _dragging = v;
    emit draggingChanged();
}
