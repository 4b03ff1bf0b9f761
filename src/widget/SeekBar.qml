import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// The one seek bar of the audio, video and live screens: a track with a
// played part and a buffered part, a thumb, and time labels under its ends
// where `labelsShown`. SeekBarBase (C++) has the rules: what the keys,
// the pointer and a screen reader's written value do. Positions are in
// milliseconds; a screen reader reads the position in whole seconds.
SeekBarBase {
    id: root

    property real buffered: 0
    property color playedColor: Theme.primary
    property color bufferedColor: Theme.buffered
    property color baseColor: Theme.outline
    // The look: the audio screens' by default; the video view sets its own.
    property bool labelsShown: true
    property real trackInset: 5          // from each end of the bar to the track
    property real trackHeight: 24        // the bar's height above the labels
    property real lineWidth: 3
    property real hoverLineWidth: 3      // the line while the pointer is over it
    property real thumbSize: 10
    property bool glowShown: true        // a soft disc under the held thumb
    property real ringSpread: 0

    activeFocusOnTab: total > 0
    Accessible.role: Accessible.Slider
    Accessible.name: "播放进度"
    Accessible.description: "以秒计，共 " + TimeLabel.format(total)
    Accessible.onIncreaseAction: root.keyed(Qt.Key_Right)
    Accessible.onDecreaseAction: root.keyed(Qt.Key_Left)
    Keys.onPressed: event => event.accepted = root.keyed(event.key)

    function keyed(key) {
        if (!root.seekByKey(key))
            return false
        watch.keysUsed()
        return true
    }

    KeyboardFocus {
        id: watch
        target: root
    }

    implicitWidth: 240
    implicitHeight: track.height + (labelsShown ? labels.height : 0)

    Item {
        id: track
        width: parent.width
        height: root.trackHeight

        Rectangle {
            id: base
            anchors.verticalCenter: parent.verticalCenter
            x: root.trackInset
            width: parent.width - 2 * root.trackInset
            height: area.containsMouse || area.pressed ? root.hoverLineWidth : root.lineWidth
            radius: height / 2
            color: root.baseColor

            Rectangle {
                objectName: "bufferedPart"
                width: parent.width * SeekRules.fraction(root.buffered, root.total)
                height: parent.height
                radius: parent.radius
                color: root.bufferedColor
            }
            Rectangle {
                objectName: "playedPart"
                width: parent.width * SeekRules.fraction(root.shownPosition, root.total)
                height: parent.height
                radius: parent.radius
                color: root.playedColor
            }
        }

        Rectangle {
            id: glow
            visible: root.glowShown && root.dragging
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
            width: root.thumbSize
            height: width
            radius: width / 2
            color: root.playedColor
        }

        FocusRing {
            shown: watch.visualFocus
            spread: root.ringSpread
            radius: height / 2
        }

        MouseArea {
            id: area
            anchors.fill: parent
            preventStealing: true
            hoverEnabled: root.hoverLineWidth !== root.lineWidth
            enabled: root.total > 0

            function positionAt(x) {
                return SeekRules.pointerTarget(x, base.x, base.width, root.total)
            }

            onPressed: mouse => {
                watch.pointerUsed()
                root.pressAt(positionAt(mouse.x))
            }
            onPositionChanged: mouse => {
                if (pressed)
                    root.dragTo(positionAt(mouse.x))
            }
            onReleased: root.release()
            onCanceled: root.cancel()
        }
    }

    Item {
        id: labels
        anchors.top: track.bottom
        width: parent.width
        height: elapsed.implicitHeight
        visible: root.labelsShown

        Label {
            id: elapsed
            objectName: "elapsedLabel"
            Accessible.ignored: true   // the bar's value says it
            x: 2
            text: TimeLabel.format(root.shownPosition)
            color: Theme.textMuted
            font.pixelSize: Theme.captionSize
        }
        Label {
            id: totalLabel
            objectName: "totalLabel"
            Accessible.ignored: true   // the bar's description says it
            anchors.right: parent.right
            anchors.rightMargin: 2
            text: TimeLabel.format(root.total)
            color: Theme.textMuted
            font.pixelSize: Theme.captionSize
        }
    }
}
