#pragma once

#include "common/observable.h"

#include <QElapsedTimer>
#include <QObject>
#include <QPointer>
#include <QQuickWindow>
#include <QRect>
#include <QTimer>
#include <QtQml/qqmlregistration.h>

class MpvVideoItem;

// What the video view's input does and when its controls show, for both
// player screens. The QML view draws, tells this where the pointer and the
// keyboard focus are, and forwards keys, clicks, the wheel and drags; the
// rules live here so that tests check them as tables without a window.
class VideoControls : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(MpvVideoItem *player READ player WRITE setPlayer NOTIFY playerChanged)
    // The window full screen is asked of.
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)
    Q_PROPERTY(bool pointerOnView READ pointerOnView WRITE setPointerOnView NOTIFY inputChanged)
    Q_PROPERTY(bool pointerOnBar READ pointerOnBar WRITE setPointerOnBar NOTIFY inputChanged)
    // A control of the bar has the keyboard's focus, or a drag on it goes on.
    Q_PROPERTY(bool barInUse READ barInUse WRITE setBarInUse NOTIFY inputChanged)
    Q_PROPERTY(int hideDelay READ hideDelay WRITE setHideDelay NOTIFY hideDelayChanged)
    Q_PROPERTY(bool shown READ shown NOTIFY shownChanged)
    Q_PROPERTY(bool fullScreen READ fullScreen NOTIFY fullScreenChanged)
    // The short note a key leaves on the picture while the controls are
    // hidden: a Material icon name and a text, up for noteDuration.
    Q_PROPERTY(bool noteShown READ noteShown NOTIFY noteChanged)
    Q_PROPERTY(QString noteIcon READ noteIcon NOTIFY noteChanged)
    Q_PROPERTY(QString noteText READ noteText NOTIFY noteChanged)

public:
    enum class Action { None, TogglePause, Play, Pause, Next, Previous, Seek, Volume, ToggleFullScreen, LeaveFullScreen, GoLive };
    Q_ENUM(Action)

    struct Command {
        Action action = Action::None;
        double amount = 0;   // seconds for Seek, steps of volume for Volume
        bool operator==(const Command &) const = default;
    };

    // What the controls' visibility depends on.
    struct Situation {
        bool pointerOnView = false;
        bool pointerOnBar = false;
        bool barInUse = false;
        bool movedLately = false;   // the pointer moved within the hide delay
        bool stopped = false;       // paused, at the end or failed
    };

    static constexpr int kVolumeStep = 5;
    static constexpr int kDragStep = 10;            // pixels of vertical drag per volume step
    static constexpr int kWheelStep = 120;          // angle delta of one wheel notch
    static constexpr int kDoubleClickMs = 400;
    static constexpr int kNoteDuration = 1000;

    explicit VideoControls(QObject *parent = nullptr);

    // The view's keys. Escape is the view's only in full screen, so that it
    // can go back a page otherwise; End goes back to the live edge only in
    // a live stream (elsewhere the seek bar has it).
    [[nodiscard]] static Command commandFor(int key, int modifiers, bool fullScreen, bool live);
    [[nodiscard]] static bool controlsWanted(const Situation &situation);
    [[nodiscard]] static bool isDoubleClick(qint64 previousMs, qint64 nowMs);
    // Whole steps in `rest` plus `delta`, each `per` long, signed; the rest stays in `rest`.
    [[nodiscard]] static int takeSteps(double &rest, double delta, double per);

    [[nodiscard]] MpvVideoItem *player() const { return _player; }
    void setPlayer(MpvVideoItem *player);
    [[nodiscard]] QQuickWindow *window() const { return _window; }
    void setWindow(QQuickWindow *window);
    [[nodiscard]] bool pointerOnView() const { return _situation.pointerOnView; }
    void setPointerOnView(bool on);
    [[nodiscard]] bool pointerOnBar() const { return _situation.pointerOnBar; }
    void setPointerOnBar(bool on);
    [[nodiscard]] bool barInUse() const { return _situation.barInUse; }
    void setBarInUse(bool inUse);
    [[nodiscard]] int hideDelay() const { return _hideDelay; }
    void setHideDelay(int ms);
    [[nodiscard]] bool shown() const { return _shown.value(); }
    [[nodiscard]] bool fullScreen() const { return _fullScreen; }
    [[nodiscard]] bool noteShown() const { return _noteShown; }
    [[nodiscard]] QString noteIcon() const { return _noteIcon; }
    [[nodiscard]] QString noteText() const { return _noteText; }

    // A real move of the pointer over the view: the controls show and hide
    // again after the delay (while playing).
    Q_INVOKABLE void pointerMoved();
    // Returns whether the key was the view's.
    Q_INVOKABLE bool handleKey(int key, int modifiers);
    // A click on the picture; the second within the double-click time
    // toggles full screen.
    Q_INVOKABLE void click();
    Q_INVOKABLE void wheel(double angleDeltaY);
    // A press and the moves of a vertical drag on the picture; returns
    // whether the drag has changed the volume (then the release is no click).
    Q_INVOKABLE void pressAt(double y);
    Q_INVOKABLE bool dragTo(double y);
    Q_INVOKABLE void toggleFullScreen();
    Q_INVOKABLE void enterFullScreen();
    Q_INVOKABLE void leaveFullScreen();

Q_SIGNALS:
    void playerChanged();
    void windowChanged();
    void inputChanged();
    void hideDelayChanged();
    void shownChanged();
    void fullScreenChanged();
    void noteChanged();

private:
    void _update();
    void _perform(const Command &command);
    void _note(const QString &icon, const QString &text);
    void _changeVolume(int steps);

    QPointer<MpvVideoItem> _player;
    QPointer<QQuickWindow> _window;
    Situation _situation;
    int _hideDelay = 3000;
    QTimer _moveTimer;
    Observable<bool> _shown{false};

    bool _fullScreen = false;
    Qt::WindowStates _savedStates;
    QRect _savedGeometry;

    QElapsedTimer _clock;
    qint64 _lastClick = -1;
    double _wheelRest = 0;
    double _dragY = 0;
    bool _dragged = false;

    QTimer _noteTimer;
    bool _noteShown = false;
    QString _noteIcon;
    QString _noteText;
};
