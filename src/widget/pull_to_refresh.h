#pragma once

#include <QObject>
#include <QString>
#include <QTime>
#include <QtQml/qqmlregistration.h>

// The pull-to-refresh header's state: how far the list is pulled down past its
// top, whether letting go now would refresh, and the header's two lines.
// PullToRefresh.qml feeds it the overshoot of its list and the release; the
// refresh action itself is whoever handles refreshRequested, and it reports its
// end with finishRefresh: the header says "Succeeded" or "Failed" only then.
class PullToRefresh : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(PullToRefreshState)
    Q_PROPERTY(qreal pullDistance READ pullDistance WRITE setPullDistance NOTIFY pullDistanceChanged)
    Q_PROPERTY(Phase phase READ phase NOTIFY phaseChanged)
    Q_PROPERTY(QString statusText READ statusText NOTIFY phaseChanged)
    Q_PROPERTY(QString lastUpdatedText READ lastUpdatedText NOTIFY lastUpdatedChanged)
    Q_PROPERTY(qreal triggerDistance READ triggerDistance CONSTANT)

public:
    enum class Phase { Idle, Pulling, ReleaseReady, Refreshing, Succeeded, Failed };
    Q_ENUM(Phase)

    static constexpr qreal kTriggerDistance = 70;   // logical pixels

    explicit PullToRefresh(QObject *parent = nullptr);

    [[nodiscard]] qreal pullDistance() const { return _pullDistance; }
    [[nodiscard]] Phase phase() const { return _phase; }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] QString lastUpdatedText() const;
    [[nodiscard]] qreal triggerDistance() const { return kTriggerDistance; }

    // How far the content is pulled below its top, in logical pixels.
    void setPullDistance(qreal distance);
    // The finger or mouse let go: refreshes when the trigger was reached.
    Q_INVOKABLE void release();
    // The refresh action ended: "Succeeded" with a new time, or "Failed" with
    // the old one. Ignored unless a refresh is running.
    Q_INVOKABLE void finishRefresh(bool succeeded);
    // The header has shown the outcome and folded away; ready for the next pull.
    Q_INVOKABLE void settle();

signals:
    void refreshRequested();
    void pullDistanceChanged();
    void phaseChanged();
    void lastUpdatedChanged();

private:
    void _setPhase(Phase phase);
    void _followPull();

    qreal _pullDistance = 0;
    Phase _phase = Phase::Idle;
    // Until the first refresh the list is as fresh as its own creation.
    QTime _lastUpdated = QTime::currentTime();
};
