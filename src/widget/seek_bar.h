#pragma once

#include <QQuickItem>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

// The seek bar's rules, under SeekBar.qml for the audio, video and live
// screens. Positions are in milliseconds. Left and Right seek `keyStep` back
// or on, Home and End to the ends; keys pressed within `keyRepeatInterval`
// of the last one step on from where it sent the position, not from a
// position the player has not reached yet. A press and a drag move the thumb
// (asking for quick seeks along the way); letting go asks for one exact seek.
// A drag given up (Escape, the focus or the pointer taken away) asks to go
// back to where the player was when it began.
//
// To a screen reader it is a slider in whole seconds: `value` reads the
// position as it is now, and a value written through the accessibility
// interface seeks as the keys do. `valueChanged` fires only when the user
// moves the position, so the position is said when asked for or moved, not
// every second of playback; and once more when the value goes back from
// where the user sent it to where the player is.
class SeekBarBase : public QQuickItem
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(double current READ current WRITE setCurrent NOTIFY currentChanged)
    Q_PROPERTY(double total READ total WRITE setTotal NOTIFY totalChanged)
    Q_PROPERTY(double keyStep READ keyStep WRITE setKeyStep NOTIFY keyStepChanged)
    Q_PROPERTY(int keyRepeatInterval READ keyRepeatInterval WRITE setKeyRepeatInterval NOTIFY keyRepeatIntervalChanged)
    Q_PROPERTY(bool dragging READ dragging NOTIFY draggingChanged)
    Q_PROPERTY(double shownPosition READ shownPosition NOTIFY shownPositionChanged)
    Q_PROPERTY(double value READ value WRITE setValue NOTIFY valueChanged)
    Q_PROPERTY(double minimumValue READ minimumValue CONSTANT)
    Q_PROPERTY(double maximumValue READ maximumValue NOTIFY totalChanged)
    Q_PROPERTY(double stepSize READ stepSize NOTIFY keyStepChanged)

public:
    explicit SeekBarBase(QQuickItem *parent = nullptr);

    [[nodiscard]] double current() const { return _current; }
    void setCurrent(double v);
    [[nodiscard]] double total() const { return _total; }
    void setTotal(double v);
    [[nodiscard]] double keyStep() const { return _keyStep; }
    void setKeyStep(double v);
    [[nodiscard]] int keyRepeatInterval() const { return _keyRepeat.interval(); }
    void setKeyRepeatInterval(int ms);
    [[nodiscard]] bool dragging() const { return _dragging; }
    [[nodiscard]] double shownPosition() const { return _dragging ? _dragPosition : _current; }

    // In whole seconds, for a screen reader.
    [[nodiscard]] double value() const;
    void setValue(double seconds);
    [[nodiscard]] static double minimumValue() { return 0; }
    [[nodiscard]] double maximumValue() const;
    [[nodiscard]] double stepSize() const { return _keyStep / 1000; }

    // Whether the key was the bar's; it seeks then.
    Q_INVOKABLE bool seekByKey(int key);
    // The pointer on the track, at a position already worked out from its x.
    Q_INVOKABLE void pressAt(double position);
    Q_INVOKABLE void dragTo(double position);
    Q_INVOKABLE void release();
    Q_INVOKABLE void cancel();

signals:
    void currentChanged();
    void totalChanged();
    void keyStepChanged();
    void keyRepeatIntervalChanged();
    void draggingChanged();
    void shownPositionChanged();
    void valueChanged();
    // Where to seek, exactly.
    void seekRequested(double position);
    // Where the thumb is while it is held: a player may seek there quickly.
    void dragSeekRequested(double position);
    // The drag was given up: back to where the player was when it began.
    void dragCancelled(double position);

protected:
    void itemChange(ItemChange change, const ItemChangeData &data) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void seekTo(double target);
    void setDragging(bool v);
    void keyTargetExpired();

    double _current = 0;
    double _total = 0;
    double _keyStep = 5000;
    bool _dragging = false;
    double _dragPosition = 0;
    double _dragOrigin = 0;   // the player's position when the drag began
    double _keyTarget = 0;   // where the last key or written value sent the position
    QTimer _keyRepeat;
};
