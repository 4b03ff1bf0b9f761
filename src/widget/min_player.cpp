/*
 * Derives the bar's visibility and progress from PageManager and turns the end of a drag into a
 * player command. The manager's signals come in through the constructor's connections, and values
 * are read from it afresh on each call. A drag goes first to horizontalOutcome or verticalOutcome,
 * and after the slide animation to swiped or collapseFinished, which call the manager. Only _shown
 * and _collapsed are stored here.
 */
#include "widget/min_player.h"

#include "audio_helpers/page_manager.h"
#include "common/service_locator.h"

#include <algorithm>
#include <cmath>

MiniPlayer::MiniPlayer(QObject *parent)
    : MiniPlayer(getIt().get<PageManager>(), parent)
{
}

MiniPlayer::MiniPlayer(PageManager &manager, QObject *parent)
    : QObject(parent), _manager(manager)
{
    // Starts from the manager's present state, so _followVisibility reports only later changes.
    _shown.assign(shown());
    connect(&_manager, &PageManager::processingStateChanged, this, &MiniPlayer::_followVisibility);
    connect(&_manager, &PageManager::currentSongChanged, this, &MiniPlayer::_followVisibility);
    connect(&_manager, &PageManager::currentSongChanged, this, &MiniPlayer::swipeKeyChanged);
    connect(&_manager, &PageManager::progressChanged, this, &MiniPlayer::progressChanged);
}

bool MiniPlayer::shown() const
{
    return _manager.processingState() != AudioPhase::Idle && _manager.currentSong().has_value();
}

void MiniPlayer::_followVisibility()
{
    const bool now = shown();
    // A new song while the bar is up leaves shown() true and ends here, so a collapsed bar stays
    // collapsed.
    if (!_shown.assign(now))
        return;
    // The collapsed bar is gone with the bar; the next one starts afresh.
    if (!now)
        assignAndNotify(this, _collapsed, false, &MiniPlayer::collapsedChanged);
    Q_EMIT shownChanged();
}

QString MiniPlayer::swipeKey() const
{
    return _manager.currentSong() ? _manager.currentSong()->id : QString();
}

bool MiniPlayer::progressShown() const
{
    const int p = progressPosition();
    // Both sides are cut first: a position of 61900 ms in a total of 61500 ms compares as 61 and
    // 61, and the line still shows.
    return p >= 0 && p <= progressTotal();
}

int MiniPlayer::progressTotal() const
{
    return int(_manager.progress().total.count() / 1000);   // integer division cuts toward zero
}

int MiniPlayer::progressPosition() const
{
    return int(_manager.progress().current.count() / 1000);
}

MiniPlayer::Swipe MiniPlayer::swipeOutcome(Qt::Orientation axis, double offset, double velocity, double crossVelocity,
                                           double extent, bool rightToLeft)
{
    // A release at 900 with 600 across is no fling, as they differ by only 300. On a bar 300 wide
    // the drag must then reach about 120.
    const bool fling = std::abs(velocity) >= kMinFlingVelocity
                       && std::abs(velocity) - std::abs(crossVelocity) >= kMinFlingVelocityDelta;
    // A fling decides by its own direction; otherwise the distance must reach the threshold.
    const double direction = fling ? velocity : (extent > 0 && std::abs(offset) >= kDismissThreshold * extent ? offset : 0);
    if (direction == 0)
        return Swipe::None;
    if (axis == Qt::Vertical)
        return direction > 0 ? Swipe::Collapse : Swipe::None;   // only downwards
    // From the start side towards the end side goes back.
    const bool towardsEnd = rightToLeft ? direction < 0 : direction > 0;
    return towardsEnd ? Swipe::Previous : Swipe::Next;
}

int MiniPlayer::horizontalOutcome(double offset, double velocity, double crossVelocity, double width,
                                  bool rightToLeft) const
{
    return int(swipeOutcome(Qt::Horizontal, offset, velocity, crossVelocity, width, rightToLeft));
}

int MiniPlayer::verticalOutcome(double offset, double velocity, double crossVelocity, double height) const
{
    return int(swipeOutcome(Qt::Vertical, offset, velocity, crossVelocity, height, false));
}

double MiniPlayer::slideOutTo(double offset, double velocity, double width)
{
    const bool right = offset != 0 ? offset > 0 : velocity > 0;
    return right ? width : -width;
}

QRectF MiniPlayer::blurSource(QRectF place, QSizeF backdrop, double margin)
{
    // On a backdrop 400 wide, a place from 10 to 390 with a margin of 20 is cut from -10 and 410
    // to 0 and 400.
    if (backdrop.isEmpty())
        return {};
    const double left = std::max(0.0, place.left() - margin);
    const double top = std::max(0.0, place.top() - margin);
    const double right = std::min(backdrop.width(), place.right() + margin);
    const double bottom = std::min(backdrop.height(), place.bottom() + margin);
    // A place wholly outside the backdrop puts right before left; the size is then 0, not
    // negative.
    return {left, top, std::max(0.0, right - left), std::max(0.0, bottom - top)};
}

void MiniPlayer::swiped(int outcome)
{
    // None and Collapse do nothing here; a collapse ends in collapseFinished.
    if (Swipe(outcome) == Swipe::Previous)
        _manager.previousFromUi();
    else if (Swipe(outcome) == Swipe::Next)
        _manager.nextFromUi();
}

void MiniPlayer::collapseFinished()
{
    if (!_shown.value())
        return;   // already gone: nothing left to stop
    // Set before stopping: if the stop hides the bar at once, _followVisibility resets this flag,
    // and setting it afterwards would leave the next bar collapsed.
    assignAndNotify(this, _collapsed, true, &MiniPlayer::collapsedChanged);
    // A desktop has no long-press vibration to give first.
    _manager.stopFromUi();
}

// Rounds before scaling to milliseconds, so 12.5 seeks to 13000 and not to 12500.
void MiniPlayer::seekTo(double seconds)
{
    // std::round takes halves away from zero.
    _manager.seekFromUi(qint64(std::round(seconds)) * 1000);
}
