#include "widget/pull_to_refresh.h"

PullToRefresh::PullToRefresh(QObject *parent)
    : QObject(parent)
{
}

QString PullToRefresh::statusText() const
{
    switch (_phase) {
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
    return QStringLiteral("Last updated at ") + _lastUpdated.toString(QStringLiteral("HH:mm"));
}

void PullToRefresh::setPullDistance(qreal distance)
{
    if (qFuzzyCompare(distance + 1, _pullDistance + 1))
        return;
    _pullDistance = distance;
    emit pullDistanceChanged();
    _followPull();
}

void PullToRefresh::_followPull()
{
    // While a refresh runs or reports, pulling again does not start another.
    if (_phase == Phase::Refreshing || _phase == Phase::Succeeded || _phase == Phase::Failed)
        return;
    if (_pullDistance <= 0)
        _setPhase(Phase::Idle);
    else if (_pullDistance < kTriggerDistance)
        _setPhase(Phase::Pulling);
    else
        _setPhase(Phase::ReleaseReady);
}

void PullToRefresh::release()
{
    if (_phase == Phase::Pulling) {
        _setPhase(Phase::Idle);
        return;
    }
    if (_phase != Phase::ReleaseReady)
        return;
    _setPhase(Phase::Refreshing);
    emit refreshRequested();
}

void PullToRefresh::finishRefresh(bool succeeded)
{
    if (_phase != Phase::Refreshing)
        return;
    if (succeeded) {
        _lastUpdated = QTime::currentTime();
        emit lastUpdatedChanged();
    }
    _setPhase(succeeded ? Phase::Succeeded : Phase::Failed);
}

void PullToRefresh::settle()
{
    if (_phase != Phase::Succeeded && _phase != Phase::Failed)
        return;
    _setPhase(Phase::Idle);
    _followPull();
}

void PullToRefresh::_setPhase(Phase phase)
{
    if (phase == _phase)
        return;
    _phase = phase;
    emit phaseChanged();
}
