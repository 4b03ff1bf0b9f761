import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// One line of text. When it is wider than its space it scrolls to the left
// endlessly at `speed` pixels per second, resting `pause` ms at the start of
// every pass; when it fits, or nobody sees it, it stands still.
Item {
    id: root

    property alias text: label.text
    property alias font: label.font
    property alias color: label.color
    property real speed: 50
    property int pause: 3000
    property real gap: 48

    readonly property bool scrolling: label.implicitWidth > root.width
    readonly property real passLength: label.implicitWidth + root.gap
    property real offset: 0

    implicitWidth: label.implicitWidth
    implicitHeight: label.implicitHeight
    clip: true

    Label {
        id: label
        objectName: "scrollingTextLabel"
        x: -root.offset
        anchors.verticalCenter: parent.verticalCenter
    }

    // The same text following at `gap`, so the line comes round again.
    Label {
        x: label.x + root.passLength
        anchors.verticalCenter: parent.verticalCenter
        visible: root.scrolling
        text: label.text
        Accessible.ignored: true   // the first copy says it
        font: label.font
        color: label.color
    }

    SequentialAnimation {
        id: marquee
        running: root.scrolling && root.OnScreen.shown
        loops: Animation.Infinite
        onRunningChanged: if (!running) root.offset = 0

        PropertyAction { target: root; property: "offset"; value: 0 }
        PauseAnimation { duration: root.pause }
        NumberAnimation {
            target: root
            property: "offset"
            from: 0
            to: root.passLength
            duration: root.passLength / root.speed * 1000
        }
    }

    // A new text or size starts a fresh pass with the new length.
    onPassLengthChanged: if (marquee.running) marquee.restart()
}
