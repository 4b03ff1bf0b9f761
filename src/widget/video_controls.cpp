/*
 * Turns input on the video picture into calls on the player and the window, and decides when the
 * controls show. A key goes through commandFor() to _perform(); the wheel and drags go through
 * takeSteps() to _changeVolume(). Pointer, bar and player changes end in _update(), which weighs
 * _situation, the move timer and the player's state. Notes depend on that result, as _note() stays
 * silent while the controls are up.
 */
#include "widget/video_controls.h"

#include "platform/mpv_video_item.h"

#include <cmath>

VideoControls::VideoControls(QObject *parent)
    : QObject(parent)
{
    // click() reads elapsed() from this clock, which has no defined value before the start.
    _clock.start();
    _moveTimer.setSingleShot(true);
    _moveTimer.setInterval(_hideDelay);
    // A single-shot timer is already inactive when it fires, so _update() then finds movedLately
    // false and can hide the controls.
    connect(&_moveTimer, &QTimer::timeout, this, &VideoControls::_update);
    _noteTimer.setSingleShot(true);
    _noteTimer.setInterval(kNoteDuration);
    connect(&_noteTimer, &QTimer::timeout, this, [this] {
        _noteShown = false;
        emit noteChanged();
    });
}

VideoControls::Command VideoControls::commandFor(int key, int modifiers, bool fullScreen, bool live)
{
    // Keys with Ctrl, Alt or Meta belong to the window's shortcuts.
    if (Qt::KeyboardModifiers(modifiers) & (Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier))
        return {};
    // Amounts are seconds for Seek and steps for Volume. Shift is not in the mask above, so
    // Shift+F still toggles full screen. An empty Command makes handleKey() return false.
    switch (key) {
    case Qt::Key_Space:
    case Qt::Key_MediaTogglePlayPause: return {Action::TogglePause};
    case Qt::Key_MediaPlay: return {Action::Play};
    case Qt::Key_MediaPause: return {Action::Pause};
    case Qt::Key_MediaNext: return {Action::Next};
    case Qt::Key_MediaPrevious: return {Action::Previous};
    case Qt::Key_J: return {Action::Seek, -10};
    case Qt::Key_I: return {Action::Seek, 10};
    case Qt::Key_Left: return {Action::Seek, -2};
    case Qt::Key_Right: return {Action::Seek, 2};
    case Qt::Key_Up: return {Action::Volume, 1};
    case Qt::Key_Down: return {Action::Volume, -1};
    case Qt::Key_F: return {Action::ToggleFullScreen};
    case Qt::Key_Escape: return fullScreen ? Command{Action::LeaveFullScreen} : Command{};
    case Qt::Key_End: return live ? Command{Action::GoLive} : Command{};
    default: return {};
    }
}

bool VideoControls::controlsWanted(const Situation &s)
{
    // Never hide what the pointer or the keyboard is using, nor the state
    // of a video that stands still; the picture alone hides them.
    if (s.pointerOnBar || s.barInUse)
        return true;
    // Being stopped counts only with the pointer on the view: once it leaves and the bar is idle,
    // the controls of a paused video hide too.
    return s.pointerOnView && (s.stopped || s.movedLately);
}

bool VideoControls::isDoubleClick(qint64 previousMs, qint64 nowMs)
{
    // A previous time of -1 means that no first click is waiting. Clicks at 1000 and 1400 make a
    // pair, at 1000 and 1401 they do not.
    return previousMs >= 0 && nowMs >= previousMs && nowMs - previousMs <= kDoubleClickMs;
}

int VideoControls::takeSteps(double &rest, double delta, double per)
{
    // With per 120, a delta of -180 gives -1 step and leaves -60; another -60 makes -120, one more
    // step and no rest. Truncating towards zero makes both directions behave alike.
    rest += delta;
    const int steps = int(std::trunc(rest / per));
    rest -= steps * per;
    return steps;
}

void VideoControls::setPlayer(MpvVideoItem *player)
{
    if (player == _player)
        return;
    // Without this the old player would go on triggering _update() here. The QPointer is null if
    // that player is already destroyed.
    if (_player)
        disconnect(_player, nullptr, this, nullptr);
    _player = player;
    if (player) {
        connect(player, &MpvVideoItem::pausedChanged, this, &VideoControls::_update);
        connect(player, &MpvVideoItem::endedChanged, this, &VideoControls::_update);
        connect(player, &MpvVideoItem::errorTextChanged, this, &VideoControls::_update);
    }
    emit playerChanged();
    _update();
}

void VideoControls::setWindow(QQuickWindow *window)
{
    if (window == _window)
        return;
    _window = window;
    emit windowChanged();
}

void VideoControls::setPointerOnView(bool on)
{
    if (on == _situation.pointerOnView)
        return;
    _situation.pointerOnView = on;
    // Started before _update(), so that entering the view counts as a move and shows the controls
    // even while the video plays.
    if (on)
        _moveTimer.start(_hideDelay);
    emit inputChanged();
    _update();
}

void VideoControls::setPointerOnBar(bool on)
{
    if (on == _situation.pointerOnBar)
        return;
    _situation.pointerOnBar = on;
    emit inputChanged();
    // Leaving the bar for the picture counts as a move there.
    if (!on && _situation.pointerOnView)
        _moveTimer.start(_hideDelay);
    _update();
}

void VideoControls::setBarInUse(bool inUse)
{
    if (inUse == _situation.barInUse)
        return;
    _situation.barInUse = inUse;
    emit inputChanged();
    _update();
}

void VideoControls::setHideDelay(int ms)
{
    if (ms == _hideDelay)
        return;
    // A timer that is already running keeps its old length; the new delay holds from the next
    // start.
    _hideDelay = ms;
    emit hideDelayChanged();
}

void VideoControls::pointerMoved()
{
    _moveTimer.start(_hideDelay);
    _update();
}

void VideoControls::_update()
{
    Situation s = _situation;
    // The running timer is itself the record of a recent move, so whoever restarts it must do so
    // before calling _update().
    s.movedLately = _moveTimer.isActive();
    s.stopped = _player && (_player->paused() || _player->ended() || !_player->errorText().isEmpty());
    assignAndNotify(this, _shown, controlsWanted(s), &VideoControls::shownChanged);
}

bool VideoControls::handleKey(int key, int modifiers)
{
    const Command command = commandFor(key, modifiers, _fullScreen, _player && _player->live());
    if (command.action == Action::None)
        return false;
    // The key counts as handled even when there is no player and _perform() has nothing to do.
    _perform(command);
    return true;
}

void VideoControls::_perform(const Command &command)
{
    MpvVideoItem *player = _player;
    // Full screen concerns the window, so these actions are dealt with before the check for a
    // player.
    switch (command.action) {
    case Action::None:
        return;
    case Action::ToggleFullScreen:
        toggleFullScreen();
        return;
    case Action::LeaveFullScreen:
        leaveFullScreen();
        return;
    default:
        break;
    }
    if (!player)
        return;
    switch (command.action) {
    case Action::TogglePause: {
        // The icon says what the press did: what plays now, or the pause.
        const bool willPlay = player->paused() || player->ended() || !player->errorText().isEmpty();
        // willPlay is worked out before this call because the toggle may change the very states it
        // is read from.
        player->togglePause();
        _note(willPlay ? QStringLiteral("play_arrow") : QStringLiteral("pause"), QString());
        break;
    }
    case Action::Play:
        player->play();
        _note(QStringLiteral("play_arrow"), QString());
        break;
    case Action::Pause:
        player->pause();
        _note(QStringLiteral("pause"), QString());
        break;
    case Action::Next:
        player->next();
        break;
    case Action::Previous:
        player->previous();
        break;
    case Action::Seek:
        player->seekBy(command.amount);
        _note(command.amount < 0 ? QStringLiteral("fast_rewind") : QStringLiteral("fast_forward"),
              QStringLiteral("%1%2 秒").arg(command.amount < 0 ? QStringLiteral("−") : QStringLiteral("+"))
                  .arg(std::abs(command.amount)));
        break;
    case Action::Volume:
        _changeVolume(int(command.amount));
        break;
    case Action::GoLive:
        player->goLive();
        _note(QStringLiteral("live_tv"), QStringLiteral("直播"));
        break;
    default:
        break;
    }
}

void VideoControls::_changeVolume(int steps)
{
    // Part of a wheel notch comes to 0 steps and must not raise a note.
    if (!_player || steps == 0)
        return;
    // Three steps ask for a change of 15. The note below reads the volume back from the player
    // instead of adding it up here.
    _player->changeVolume(steps * kVolumeStep);
    _note(_player->volume() == 0 ? QStringLiteral("volume_off")
                                 : _player->volume() < 50 ? QStringLiteral("volume_down") : QStringLiteral("volume_up"),
          QStringLiteral("音量 %1%").arg(_player->volume()));
}

void VideoControls::_note(const QString &icon, const QString &text)
{
    // The controls already show what changed.
    if (shown())
        return;
    _noteIcon = icon;
    _noteText = text;
    _noteShown = true;
    // Restarting the timer gives a note that replaces another its full time.
    _noteTimer.start();
    emit noteChanged();
}

void VideoControls::click()
{
    const qint64 now = _clock.elapsed();
    if (isDoubleClick(_lastClick, now)) {
        // Forgetting the click keeps a third quick one from toggling again: it starts a new pair.
        _lastClick = -1;
        toggleFullScreen();
    } else {
        _lastClick = now;
    }
}

void VideoControls::wheel(double angleDeltaY)
{
    // _wheelRest carries parts of a notch over to the next call, so fine-grained wheels and
    // touchpads add up to whole steps.
    _changeVolume(takeSteps(_wheelRest, angleDeltaY, kWheelStep));
}

void VideoControls::pressAt(double y)
{
    // dragTo() measures from this point, so a press has to come before the moves.
    _dragY = y;
    _dragged = false;
}

bool VideoControls::dragTo(double y)
{
    // Up is louder: a drag upwards makes y smaller.
    double rest = _dragY - y;
    // The distance is already in rest, hence the delta of 0. A press at 200 moved to 175 gives 25:
    // 2 steps and a rest of 5.
    const int steps = takeSteps(rest, 0, kDragStep);
    if (steps != 0) {
        // The anchor moves to 175 + 5 = 180, so the 5 pixels not yet used count towards the next
        // step.
        _dragY = y + rest;
        _dragged = true;
        _changeVolume(steps);
    }
    return _dragged;
}

void VideoControls::toggleFullScreen()
{
    if (_fullScreen)
        leaveFullScreen();
    else
        enterFullScreen();
}

void VideoControls::enterFullScreen()
{
    if (_fullScreen || !_window)
        return;
    // State and geometry are taken before showFullScreen(), which would replace them with the
    // full-screen ones.
    _savedStates = _window->windowStates();
    _savedGeometry = _window->geometry();
    _fullScreen = true;
    emit fullScreenChanged();
    _window->showFullScreen();
}

void VideoControls::leaveFullScreen()
{
    if (!_fullScreen)
        return;
    // Cleared before the window is looked at, so that the mode ends even if the window has been
    // destroyed meanwhile.
    _fullScreen = false;
    emit fullScreenChanged();
    if (!_window)
        return;
    // Only a window that was maximized goes back to that; other saved states end in the normal
    // one.
    if (_savedStates & Qt::WindowMaximized) {
        _window->showMaximized();
    } else {
        _window->showNormal();
        // Without a window manager (or with one that ignores the state)
        // the size the window had is put back by hand.
        _window->setGeometry(_savedGeometry);
    }
}
