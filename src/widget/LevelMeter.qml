import QtQuick
import Ostrel.Ui

// Three bars that rise and fall while `active` is true and stand still when
// it is false, marking what is playing. Unseen (its page covered, the window
// minimised or unmapped) they stand still too: nothing redraws for them.
Item {
    id: root

    property bool active: false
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
            model: [{ rest: 0.45, up: 340 }, { rest: 0.9, up: 270 }, { rest: 0.6, up: 410 }]

            delegate: Rectangle {
                required property var modelData
                property real level: modelData.rest

                anchors.bottom: parent.bottom
                width: (root.width - 2 * parent.spacing) / 3
                height: Math.max(width, root.height * level)
                radius: width / 2
                color: root.color

                SequentialAnimation on level {
                    objectName: "levelAnimation"
                    running: root.animating
                    loops: Animation.Infinite
                    NumberAnimation { to: 1.0; duration: modelData.up; easing.type: Easing.InOutSine }
                    NumberAnimation { to: 0.2; duration: modelData.up + 120; easing.type: Easing.InOutSine }
                }
            }
        }
    }
}
