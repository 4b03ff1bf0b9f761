#include "widget/seek_bar.h"

#include "widget/key_handling.h"

#include <QKeyEvent>
#include <QCoreApplication>
#include <QQuickWindow>

#include <algorithm>
#include <cmath>

SeekBarBase::SeekBarBase(QQuickItem *parent)
    : QQuickItem(parent)
{
    _keyRepeat.setSingleShot(true);
    _keyRepeat.setInterval(1000);
    connect(&_keyRepeat, &QTimer::timeout, this, &SeekBarBase::keyTargetExpired);
}

// The value reads the player's position again: said if it is not where the
// user sent it (the player did not get there, or has gone on since).
void SeekBarBase::keyTargetExpired()
{
    if (std::round(_keyTarget / 1000) != value())
        emit valueChanged();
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
    _dragOrigin = _current;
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
    emit dragCancelled(_dragOrigin);
}

void SeekBarBase::itemChange(ItemChange change, const ItemChangeData &data)
{
    if (change == ItemActiveFocusHasChanged && !data.boolValue)
        cancel();
    QQuickItem::itemChange(change, data);
}

// While the thumb is held the application's events are watched: Escape,
// wherever the keyboard focus is, or the window losing the focus gives the
// drag up. Escape is taken before the window's "back" shortcut sees it.
bool SeekBarBase::eventFilter(QObject *watched, QEvent *event)
{
    if (!_dragging)
        return QQuickItem::eventFilter(watched, event);
    const auto type = event->type();
    const bool escape = (type == QEvent::KeyPress || type == QEvent::ShortcutOverride)
                        && static_cast<QKeyEvent *>(event)->key() == Qt::Key_Escape;
    if (escape && type == QEvent::ShortcutOverride) {
        event->accept();   // the key comes as a key press, to us
        return true;
    }
    if (escape || (type == QEvent::FocusOut && watched == window())) {
        cancel();
        return escape;
    }
    return QQuickItem::eventFilter(watched, event);
}

void SeekBarBase::setDragging(bool v)
{
    if (v == _dragging)
        return;
    if (v)
        qApp->installEventFilter(this);
    else
        qApp->removeEventFilter(this);
    _dragging = v;
    emit draggingChanged();
}
