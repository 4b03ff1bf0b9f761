import QtQuick
import Ostrel.Ui

// Three bars that rise and fall while `active` is true and stand still when
// it is false, marking what is playing. They move with `clock` (in ms, the
// play position), so they redraw only when the position shown beside them
// does, not sixty times a second. Unseen (its page covered, the window
// minimised or unmapped) they stand still too.
Item {
    id: root

    property bool active: false
    property real clock: 0
    property color color: Theme.primary
    readonly property bool animating: active && OnScreen.shown

    implicitWidth: 16
    implicitHeight: 16

    Row {
        anchors.bottom: parent.bottom
        anchors.horizontalCenter: parent.horizontalCenter
        height: parent.height
        spacing: Math.max(1, root.width / 8)

        Repeater {
            // Each bar's rise and fall takes `period` ms, between 0.2 and 1.0.
            model: [{ rest: 0.45, period: 800 }, { rest: 0.9, period: 660 }, { rest: 0.6, period: 940 }]

            delegate: Rectangle {
                required property var modelData
                // Reads the clock only while animating: standing still, nothing binds to it.
                readonly property real level: root.animating
                    ? 0.6 - 0.4 * Math.cos(2 * Math.PI * root.clock / modelData.period) : modelData.rest

                objectName: "levelBar"
                anchors.bottom: parent.bottom
                width: (root.width - 2 * parent.spacing) / 3
                height: Math.max(width, root.height * level)
                radius: width / 2
                color: root.color
            }
        }
    }
}
