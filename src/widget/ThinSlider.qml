import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// A slim slider: a 3 px track whose played part is coloured and whose rest is
// `restColor` (transparent by default), with a tiny round thumb. `moved`
// fires on every change the user makes, each step of a drag included; a
// value written through the accessibility interface changes `value` alone,
// so a user of the slider acts on `value` that differs from what it shows
// (`followed`).
Slider {
    id: control

    property color playedColor: Theme.primary
    property color restColor: "transparent"

    // The names a screen reader reads the range from on Qt 6.4.
    readonly property real minimumValue: from
    readonly property real maximumValue: to
    // Whether `value` is not `followed` (held to the range, as the value is):
    // then the user, or a screen reader, moved it.
    function movedFrom(followed) {
        return value !== Math.min(Math.max(followed, from), to)
    }

    padding: 0
    implicitHeight: 12
    implicitWidth: 200

    background: Item {
        x: control.leftPadding
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: control.availableWidth
        height: 3

        Rectangle {
            anchors.fill: parent
            radius: 1.5
            color: control.restColor
        }
        Rectangle {
            width: control.visualPosition * parent.width
            height: parent.height
            radius: 1.5
            color: control.playedColor
        }
    }

    handle: Rectangle {
        x: control.leftPadding + control.visualPosition * (control.availableWidth - width)
        y: control.topPadding + control.availableHeight / 2 - height / 2
        width: control.pressed ? 10 : 8
        height: width
        radius: width / 2
        color: control.playedColor
    }
}
