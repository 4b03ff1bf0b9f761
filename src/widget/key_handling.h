#pragma once

#include "common/observable.h"

#include <QObject>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QtQml/qqmlregistration.h>

// Where the navigation keys move in a list or a grid of tiles, and which keys
// open the current row. The lists ask here, so the rules hold in one place
// and tests check them without a window.
class ListKeys : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // The row or tile a key moves to from `current` among `count` items laid
    // out `columns` to a line (a list has one), `pageLines` lines in view at
    // once; -1 when the key is not one of the list's or there is nothing to
    // move to. Up and Down go a line, Left and Right an item (grids only),
    // Page Up and Page Down a page of lines, Home and End to the ends. A key
    // at an edge stays where it is.
    Q_INVOKABLE static int moveTo(int key, int current, int count, int columns, int pageLines);
    // Enter, Return, Space and Select open the current row as a tap does.
    Q_INVOKABLE static bool activates(int key, int modifiers);
};

// Where a seek bar seeks, by key or by pointer, and how much of its track a
// position fills. Any unit, the same for every position argument.
class SeekRules : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    using QObject::QObject;

    // Left and Right a step back or on, Home and End to the start and the
    // end, always within the bar; -1 for another key or a bar with no length.
    Q_INVOKABLE static double seekTarget(int key, double current, double total, double step);
    // The position under the pointer at `x` on a track starting at
    // `trackStart`, `trackWidth` wide; held to the track's ends.
    Q_INVOKABLE static double pointerTarget(double x, double trackStart, double trackWidth, double total);
    // The share of the track up to `position`, 0 to 1; 0 for a bar with no length.
    Q_INVOKABLE static double fraction(double position, double total);
};

// The audio keys of the whole window on the home shell and the now-playing
// screen: Space and the media play/pause keys toggle, the media skip keys
// skip. They never act while the user types in a text field or chooses in a
// popup, nor with no audio loaded.
class AudioKeys : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

public:
    enum class Action { None, Play, Pause, Next, Previous };
    Q_ENUM(Action)

    struct State {
        bool loaded = false;     // the player holds a message
        bool playing = false;    // the play button shows pause
        bool isFirst = true;
        bool isLast = true;
        bool busyElsewhere = false;   // a text field or a popup has the keys
    };

    using QObject::QObject;

    [[nodiscard]] static Action actionFor(int key, Qt::KeyboardModifiers modifiers, const State &state);
    // Whether the focus is somewhere the keys belong to: a text field, or an
    // item inside an open popup (a choice list or a menu).
    [[nodiscard]] static bool busyElsewhere(QObject *focusObject);

    // Does what the key asks of the registry's PageManager; returns whether
    // the key was used (an unused key goes on to the window). `page` is the
    // screen the key reached.
    Q_INVOKABLE bool handle(int key, int modifiers, QQuickItem *page);
};

// Whether an item that is not a control holds the keyboard's focus because
// the keyboard put it there (Tab, Backtab or a shortcut), as a control's
// visualFocus says for the control: the focus ring shows then and not after
// a click.
class KeyboardFocus : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickItem *target READ target WRITE setTarget NOTIFY targetChanged)
    Q_PROPERTY(bool visualFocus READ visualFocus NOTIFY visualFocusChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QQuickItem *target() const { return _target; }
    void setTarget(QQuickItem *target);
    [[nodiscard]] bool visualFocus() const { return _visualFocus.value(); }
    // A click inside the target, which keeps the focus it had: the ring goes;
    // a key the target used brings it back.
    Q_INVOKABLE void pointerUsed() { setByKeyboard(false); }
    Q_INVOKABLE void keysUsed() { setByKeyboard(true); }

    [[nodiscard]] static bool fromKeyboard(Qt::FocusReason reason);

signals:
    void targetChanged();
    void visualFocusChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();
    void setByKeyboard(bool v);

    QPointer<QQuickItem> _target;
    bool _byKeyboard = false;   // how the target last got the focus
    Observable<bool> _visualFocus{false};
};

// Enter and Return press the focused button, tab, navigation item or closed
// selector as Space does: Qt Quick's controls take only Space. Made once in
// the window; text fields and controls that use Enter themselves keep it.
class EnterActivates : public QObject
{
    Q_OBJECT
    QML_ELEMENT
    Q_PROPERTY(QQuickWindow *window READ window WRITE setWindow NOTIFY windowChanged)

public:
    using QObject::QObject;

    [[nodiscard]] QQuickWindow *window() const { return _window; }
    void setWindow(QQuickWindow *window);
    // Whether Enter on `focus` stands for Space.
    [[nodiscard]] static bool standsForSpace(const QObject *focus);

signals:
    void windowChanged();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QQuickWindow> _window;
};
