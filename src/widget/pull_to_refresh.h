#pragma once

#include "common/observable.h"

#include <QObject>
#include <QString>
#include <QDateTime>
#include <QtQml/qqmlregistration.h>

// The pull-to-refresh header's state: how far the list is pulled down past its
// top, whether letting go now would refresh, where the header and the content
// stand, and the header's two lines.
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
    // When the list was stored (the screen binds it); invalid while unknown.
    Q_PROPERTY(QDateTime lastUpdated READ lastUpdated WRITE setLastUpdated NOTIFY lastUpdatedChanged)
    Q_PROPERTY(QString lastUpdatedText READ lastUpdatedText NOTIFY lastUpdatedChanged)
    // Under "Failed": why, by kind ("无法连接服务器"); empty in every other phase.
    Q_PROPERTY(QString reasonText READ reasonText NOTIFY phaseChanged)
    // How long the outcome stays before the header folds away, in ms: a
    // failure long enough to read its reason.
    Q_PROPERTY(int outcomeShown READ outcomeShown NOTIFY phaseChanged)
    Q_PROPERTY(qreal triggerDistance READ triggerDistance CONSTANT)
    Q_PROPERTY(qreal headerHeight READ headerHeight CONSTANT)
    // While a refresh runs and reports, the header holds its place after the
    // list has sprung back; the fold animation brings it down to 0.
    Q_PROPERTY(qreal held READ held WRITE setHeld NOTIFY shiftChanged)
    // How far the header is shown: the pull or the hold, whichever is more.
    Q_PROPERTY(qreal shift READ shift NOTIFY shiftChanged)
    // How far the content is moved down below the held header, past the pull.
    Q_PROPERTY(qreal contentShift READ contentShift NOTIFY shiftChanged)

public:
    enum class Phase { Idle, Pulling, ReleaseReady, Refreshing, Succeeded, Failed };
    Q_ENUM(Phase)

    static constexpr qreal kTriggerDistance = 70;   // logical pixels
    static constexpr qreal kHeaderHeight = 64;
    static constexpr int kSuccessShown = 700;   // ms
    static constexpr int kFailureShown = 3500;  // ms

    explicit PullToRefresh(QObject *parent = nullptr);

    [[nodiscard]] qreal pullDistance() const { return _pullDistance.value(); }
    [[nodiscard]] Phase phase() const { return _phase.value(); }
    [[nodiscard]] QString statusText() const;
    [[nodiscard]] const QDateTime &lastUpdated() const { return _lastUpdated.value(); }
    [[nodiscard]] QString lastUpdatedText() const;
    [[nodiscard]] QString reasonText() const { return phase() == Phase::Failed ? _reason : QString(); }
    [[nodiscard]] int outcomeShown() const { return phase() == Phase::Failed ? kFailureShown : kSuccessShown; }
    [[nodiscard]] qreal triggerDistance() const { return kTriggerDistance; }
    [[nodiscard]] qreal headerHeight() const { return kHeaderHeight; }
    [[nodiscard]] qreal held() const { return _held.value(); }
    [[nodiscard]] qreal shift() const;
    [[nodiscard]] qreal contentShift() const;

    // How far the content is pulled below its top, in logical pixels.
    void setPullDistance(qreal distance);
    void setHeld(qreal held);
    void setLastUpdated(const QDateTime &at);
    // The finger or mouse let go: refreshes when the trigger was reached.
    Q_INVOKABLE void release();
    // The refresh action ended: "Succeeded" with a new time (the list was
    // stored just now), or "Failed" with the old one and the reason. Ignored
    // unless a refresh is running.
    Q_INVOKABLE void finishRefresh(bool succeeded, const QString &reason = {});
    // The header has shown the outcome and folded away; ready for the next pull.
    Q_INVOKABLE void settle();

signals:
    void refreshRequested();
    void pullDistanceChanged();
    void phaseChanged();
    void shiftChanged();
    void lastUpdatedChanged();

private:
    // Distances a rounding error apart are one and the same pull.
    struct SamePull {
        bool operator()(qreal a, qreal b) const { return qFuzzyCompare(a + 1, b + 1); }
    };

    void _setPhase(Phase phase);
    void _followPull();

    Observable<qreal, SamePull> _pullDistance{0};
    Observable<qreal, SamePull> _held{0};
    Observable<Phase> _phase{Phase::Idle};
    Observable<QDateTime> _lastUpdated{QDateTime()};
    QString _reason;   // of the last failure
};
