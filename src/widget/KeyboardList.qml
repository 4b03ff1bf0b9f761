import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// A list of rows, or of lines of `columns` tiles, that the keyboard can use:
// Tab gives it the focus; the arrows, Page Up/Down, Home and End move the
// current item (ListKeys says where), which is kept in view; Enter or Space
// opens it as a tap does. A delegate marks itself with `isKeyboardCurrent(i)`.
// While the list has the focus, the current item's delegate holds it (so a
// screen reader announces each move with the item's name and description);
// the keys it leaves alone come up to the list.
ListView {
    id: list

    property int columns: 1
    property int itemCount: count            // items, not lines, in a grid
    property int currentPosition: 0          // the current item, in items
    // A line's usual height with its spacing, for Page Up/Down.
    property real lineHeight: Theme.titleBarHeight
    readonly property bool keyboardFocus: watch.visualFocus
    // The delegate showing the item at `position`, or null; a grid whose
    // delegates are lines of tiles gives the tile.
    property var itemFor: position => list.itemAtIndex(position)

    signal activated(int position)

    function isKeyboardCurrent(position) { return keyboardFocus && position === currentPosition }
    // A tap on an item: the keyboard goes on from there, unmarked until a key.
    function pointed(position) {
        currentPosition = position
        watch.pointerUsed()
    }
    // A new list starts again from its first item.
    function restart() {
        currentPosition = 0
        positionViewAtBeginning()
    }
    function focusCurrent() {
        if (!list.activeFocus || list.currentPosition >= list.itemCount)
            return
        const item = list.itemFor(list.currentPosition)
        if (item && !item.activeFocus)
            item.forceActiveFocus()
    }

    // The view is a focus scope that would hand the focus on to its own
    // current delegate: it keeps none, so the list itself holds the focus
    // (and learns how it came), and the current item is currentPosition.
    currentIndex: -1
    onCurrentIndexChanged: if (currentIndex !== -1) currentIndex = -1
    onItemCountChanged: {
        if (currentPosition >= itemCount)
            currentPosition = Math.max(0, itemCount - 1)
        focusLater.restart()
    }
    onCurrentPositionChanged: focusCurrent()
    onActiveFocusChanged: focusCurrent()
    // Rows built anew (a reload, a filter) take the focus once laid out. A
    // timer of the list's own: a queued call could outlive the list.
    Timer {
        id: focusLater
        interval: 0
        onTriggered: list.focusCurrent()
    }
    // Tabbing into a list scrolled by the pointer brings its current item back into view.
    onKeyboardFocusChanged: if (keyboardFocus) positionViewAtIndex(Math.floor(currentPosition / columns), ListView.Contain)

    activeFocusOnTab: true
    keyNavigationEnabled: false   // ListKeys below moves the current item
    Accessible.role: Accessible.List
    // Orca counts the delegates built, not the rows: the description says
    // how many rows there are.
    Accessible.description: "共 " + itemCount + " 条"

    KeyboardFocus {
        id: watch
        target: list
    }

    Keys.onPressed: event => {
        if (ListKeys.activates(event.key, event.modifiers)) {
            watch.keysUsed()
            if (list.currentPosition >= 0 && list.currentPosition < list.itemCount)
                list.activated(list.currentPosition)
            event.accepted = true
            return
        }
        const to = ListKeys.moveTo(event.key, list.currentPosition, list.itemCount, list.columns,
                                   Math.floor(list.height / list.lineHeight))
        if (to < 0) {
            event.accepted = false
            return
        }
        watch.keysUsed()
        list.positionViewAtIndex(Math.floor(to / list.columns), ListView.Contain)
        list.currentPosition = to
        list.focusCurrent()
        event.accepted = true
    }
}
