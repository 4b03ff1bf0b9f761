import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// A progress bar with a played part, a buffered part and time labels under
// its ends. Pressing moves the thumb there, dragging moves it along without
// seeking, and letting go asks for one seek to where the thumb stands; a
// cancelled drag asks for nothing. Positions are in milliseconds. With the
// focus, Left and Right seek `keyStep` back or on, Home and End to the start
// and the end; a screen reader reads the position in seconds as its value.
Item {
    id: root

    property real current: 0
    property real buffered: 0
    property real total: 0
    property color playedColor: Theme.primary
    property color bufferedColor: Theme.buffered
    property color baseColor: Theme.outline

    property real keyStep: 5000

    signal seekRequested(real position)

    // What a screen reader reads, in seconds.
    readonly property real value: Math.round(shownPosition / 1000)
    readonly property real from: 0
    readonly property real to: Math.round(total / 1000)
    readonly property real stepSize: keyStep / 1000

    // Where the last key sent the position: keys pressed in quick succession
    // step on from there, not from a position the player has not reached yet.
    property real _keyPosition: 0

    function seekByKey(key) {
        const target = SeekRules.seekTarget(key, keyRepeat.running ? _keyPosition : current, total, keyStep)
        if (target < 0)
            return false
        _keyPosition = target
        keyRepeat.restart()
        watch.keysUsed()
        root.seekRequested(target)
        return true
    }

    activeFocusOnTab: total > 0
    Accessible.role: Accessible.Slider
    Accessible.name: "播放进度"
    Accessible.description: elapsed.text + " / " + totalLabel.text
    Accessible.onIncreaseAction: seekByKey(Qt.Key_Right)
    Accessible.onDecreaseAction: seekByKey(Qt.Key_Left)
    Keys.onPressed: event => event.accepted = root.seekByKey(event.key)

    KeyboardFocus {
        id: watch
        target: root
    }
    Timer {
        id: keyRepeat
        interval: 1000
    }

    readonly property bool dragging: area.pressed
    property real dragPosition: 0
    readonly property real shownPosition: dragging ? dragPosition : current

    implicitWidth: 240
    implicitHeight: track.height + labels.height

    Item {
        id: track
        width: parent.width
        height: 24

        Rectangle {
            id: base
            anchors.verticalCenter: parent.verticalCenter
            x: 5
            width: parent.width - 10
            height: 3
            radius: 1.5
            color: root.baseColor

            Rectangle {
                width: parent.width * SeekRules.fraction(root.buffered, root.total)
                height: parent.height
                radius: parent.radius
                color: root.bufferedColor
            }
            Rectangle {
                width: parent.width * SeekRules.fraction(root.shownPosition, root.total)
                height: parent.height
                radius: parent.radius
                color: root.playedColor
            }
        }

        Rectangle {
            id: glow
            visible: root.dragging
            x: thumb.x + thumb.width / 2 - width / 2
            anchors.verticalCenter: parent.verticalCenter
            width: 60
            height: 60
            radius: 30
            color: root.playedColor
            opacity: 0.16
        }

        Rectangle {
            id: thumb
            x: base.x + base.width * SeekRules.fraction(root.shownPosition, root.total) - width / 2
            anchors.verticalCenter: parent.verticalCenter
            width: 10
            height: 10
            radius: 5
            color: root.playedColor
        }

        FocusRing {
            shown: watch.visualFocus
            radius: height / 2
        }

        MouseArea {
            id: area
            anchors.fill: parent
            preventStealing: true
            enabled: root.total > 0

            function positionAt(x) {
                return SeekRules.pointerTarget(x, base.x, base.width, root.total)
            }

            onPressed: mouse => {
                watch.pointerUsed()
                root.dragPosition = positionAt(mouse.x)
            }
            onPositionChanged: mouse => root.dragPosition = positionAt(mouse.x)
            onReleased: root.seekRequested(root.dragPosition)
        }
    }

    Item {
        id: labels
        anchors.top: track.bottom
        width: parent.width
        height: elapsed.implicitHeight

        Label {
            id: elapsed
            objectName: "elapsedLabel"
            x: 2
            text: TimeLabel.format(root.shownPosition)
            color: Theme.textMuted
            font.pixelSize: Theme.captionSize
        }
        Label {
            id: totalLabel
            objectName: "totalLabel"
            anchors.right: parent.right
            anchors.rightMargin: 2
            text: TimeLabel.format(root.total)
            color: Theme.textMuted
            font.pixelSize: Theme.captionSize
        }
    }
}
