#pragma once

#include "common/observable.h"

#include <QObject>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QtQml/qqmlregistration.h>

class PageManager;

// The mini-player bar's state, all of it derived from PageManager: whether
// the bar shows, its progress line in whole seconds, and what a swipe does.
// MiniPlayer.qml draws the bar and its slide animations and reports how a
// drag ended; the decisions are made here.
class MiniPlayer : public QObject
{
    Q_OBJECT
    QML_NAMED_ELEMENT(MiniPlayerState)
    // Shown while the player has left idle and holds a current item.
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    // Swiped down; stays so until the bar goes away (idle or no item).
    Q_PROPERTY(bool collapsed READ collapsed NOTIFY collapsedChanged)
    // The current item's id: a new one starts a fresh, unmoved bar.
    Q_PROPERTY(QString swipeKey READ swipeKey NOTIFY swipeKeyChanged)
    Q_PROPERTY(bool progressShown READ progressShown NOTIFY progressChanged)
    Q_PROPERTY(int progressTotal READ progressTotal NOTIFY progressChanged)
    Q_PROPERTY(int progressPosition READ progressPosition NOTIFY progressChanged)

public:
    enum class Swipe { None, Previous, Next, Collapse };
    Q_ENUM(Swipe)

    // Past this share of the bar's width (or height) a released drag dismisses.
    static constexpr double kDismissThreshold = 0.4;
    // A quicker release dismisses whatever the distance (pixels per second),
    // if it is clearly along the swipe's axis.
    static constexpr double kMinFlingVelocity = 700;
    static constexpr double kMinFlingVelocityDelta = 400;

    // Takes PageManager from the service registry.
    explicit MiniPlayer(QObject *parent = nullptr);
    MiniPlayer(PageManager &manager, QObject *parent = nullptr);

    [[nodiscard]] bool shown() const;
    [[nodiscard]] bool collapsed() const { return _collapsed.value(); }
    [[nodiscard]] QString swipeKey() const;
    // The line shows while 0 <= position <= total, both in whole seconds, cut.
    [[nodiscard]] bool progressShown() const;
    [[nodiscard]] int progressTotal() const;
    [[nodiscard]] int progressPosition() const;

    // What a released drag does. `offset` and `velocity` are along the drag's
    // axis (positive: right or down), `crossVelocity` across it, `extent` the
    // bar's size along it.
    [[nodiscard]] static Swipe swipeOutcome(Qt::Orientation axis, double offset, double velocity,
                                            double crossVelocity, double extent, bool rightToLeft);
    Q_INVOKABLE int horizontalOutcome(double offset, double velocity, double crossVelocity, double width,
                                      bool rightToLeft) const;
    Q_INVOKABLE int verticalOutcome(double offset, double velocity, double crossVelocity, double height) const;
    // Where a dismissing sideways swipe slides the bar, `width` wide: off the
    // side it was dragged towards, or, not dragged at all, flung towards.
    Q_INVOKABLE static double slideOutTo(double offset, double velocity, double width);
    // The part of the backdrop copied for the bar's blur: the card's `place`
    // over the backdrop widened by `margin` on every side, cut to the
    // backdrop, so that the blur near the card's edges mixes real pixels.
    // Empty without a backdrop.
    Q_INVOKABLE static QRectF blurSource(QRectF place, QSizeF backdrop, double margin);

    // A sideways swipe has slid the bar out: skip, then it slides back.
    Q_INVOKABLE void swiped(int outcome);
    // The downward swipe has slid the bar out and folded it: stop playback.
    Q_INVOKABLE void collapseFinished();
    // The progress line was moved to `seconds`: seek to the nearest whole second.
    Q_INVOKABLE void seekTo(double seconds);

Q_SIGNALS:
    void shownChanged();
    void collapsedChanged();
    void swipeKeyChanged();
    void progressChanged();

private:
    void _followVisibility();

    PageManager &_manager;
    Observable<bool> _shown{false};
    Observable<bool> _collapsed{false};
};
