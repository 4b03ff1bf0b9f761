/*
 * Runs the header as a state machine. The pull distance moves it between Idle, Pulling and
 * ReleaseReady; release() starts Refreshing, finishRefresh() turns that into an outcome, and
 * settle() returns to following the pull. Calls that do not fit the current phase are ignored.
 */
#include "widget/pull_to_refresh.h"

#include <algorithm>

PullToRefresh::PullToRefresh(QObject *parent)
    : QObject(parent)
{
}

QString PullToRefresh::statusText() const
{
    switch (phase()) {
    case Phase::Idle:
    case Phase::Pulling:
        return QStringLiteral("Pull to refresh");
    case Phase::ReleaseReady:
        return QStringLiteral("Release ready");
    case Phase::Refreshing:
        return QStringLiteral("Refreshing...");
    case Phase::Succeeded:
        return QStringLiteral("Succeeded");
    case Phase::Failed:
        return QStringLiteral("Failed");
    }
    return {};
}

QString PullToRefresh::lastUpdatedText() const
{
    if (!lastUpdated().isValid())
        return QStringLiteral("Not updated yet");
    return QStringLiteral("Last updated at ") + lastUpdated().toString(QStringLiteral("HH:mm"));
}

void PullToRefresh::setLastUpdated(const QDateTime &at)
{
    assignAndNotify(this, _lastUpdated, at, &PullToRefresh::lastUpdatedChanged);
}

void PullToRefresh::setPullDistance(qreal distance)
{
    if (!assignAndNotify(this, _pullDistance, distance, &PullToRefresh::pullDistanceChanged))
        return;
    // shift and contentShift also derive from the pull, so their signal is sent here too.
    emit shiftChanged();
    _followPull();
}

void PullToRefresh::setHeld(qreal held)
{
    assignAndNotify(this, _held, held, &PullToRefresh::shiftChanged);
}

qreal PullToRefresh::shift() const
{
    return std::max(pullDistance(), held());
}

qreal PullToRefresh::contentShift() const
{
    // With 64 held and a pull of 20 the content moves 44; from a pull of 64 on it moves 0.
    return std::max<qreal>(0, held() - pullDistance());
}

void PullToRefresh::_followPull()
{
    // While a refresh runs or reports, pulling again does not start another.
    if (phase() == Phase::Refreshing || phase() == Phase::Succeeded || phase() == Phase::Failed)
        return;
    if (pullDistance() <= 0)
        _setPhase(Phase::Idle);
    else if (pullDistance() < kTriggerDistance)
        _setPhase(Phase::Pulling);
    else
        _setPhase(Phase::ReleaseReady);
}

void PullToRefresh::release()
{
    if (phase() == Phase::Pulling) {
        _setPhase(Phase::Idle);
        return;
    }
    if (phase() != Phase::ReleaseReady)
        return;
    // The hold and the phase are set before the request goes out, so a handler that calls
    // finishRefresh() at once finds Refreshing.
    setHeld(kHeaderHeight);
    _setPhase(Phase::Refreshing);
    emit refreshRequested();
}

void PullToRefresh::finishRefresh(bool succeeded, const QString &reason)
{
    if (phase() != Phase::Refreshing)
        return;
    if (succeeded)
        setLastUpdated(QDateTime::currentDateTime());
    // Stored before the phase changes, because reasonText is announced by phaseChanged.
    _reason = succeeded ? QString() : reason;
    _setPhase(succeeded ? Phase::Succeeded : Phase::Failed);
}

void PullToRefresh::settle()
{
    if (phase() != Phase::Succeeded && phase() != Phase::Failed)
        return;
    // Idle must come first, since _followPull() returns early during an outcome. A list still
    // pulled to 80 then goes on to ReleaseReady.
    _setPhase(Phase::Idle);
    _followPull();
}

void PullToRefresh::_setPhase(Phase phase)
{
    assignAndNotify(this, _phase, phase, &PullToRefresh::phaseChanged);
}
