import QtQuick
import Ostrel.Ui

// The keyboard focus mark: an outline in the accent around its parent,
// drawn only while `shown` (a control's visualFocus, or KeyboardFocus for
// other items), so a click never leaves it behind.
Rectangle {
    property bool shown: false
    // Outward from the parent's edges; negative draws inside them.
    property real spread: 0

    objectName: "focusRing"
    anchors.fill: parent
    anchors.margins: -spread
    z: 10
    visible: shown
    color: "transparent"
    border.color: Theme.focusRing
    border.width: Theme.focusRingWidth
    antialiasing: true

    Rectangle {
        anchors.fill: parent
        anchors.margins: Theme.focusRingWidth
        radius: Math.max(0, parent.radius - Theme.focusRingWidth)
        color: "transparent"
        border.color: Theme.focusRingInner
        border.width: 1
        antialiasing: true
    }
}
