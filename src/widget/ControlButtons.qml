import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// The transport buttons named in `buttons` ("Previous", "Play/Pause", "Next";
// any other name leaves an empty place), side by side, in full size or
// `compact`. Each button follows its own value of PageManager.
Row {
    id: root

    property bool compact: false
    property var buttons: []

    objectName: "controlButtons"
    spacing: compact ? 0 : 10

    function buttonFor(name) {
        switch (name) {
        case "Previous": return previousButton
        case "Play/Pause": return playPauseButton
        case "Next": return nextButton
        default: return null
        }
    }

    // Gives the keyboard focus to play/pause, as a screen opening by the
    // keyboard does: a listener lands on a control, not on the page.
    function focusPlayPause(reason) {
        for (let i = 0; i < places.count; ++i) {
            const place = places.itemAt(i)
            if (place.modelData === "Play/Pause" && place.item)
                place.item.takeFocus(reason)
        }
    }

    Repeater {
        id: places
        model: root.buttons

        delegate: Loader {
            required property string modelData

            anchors.verticalCenter: parent.verticalCenter
            sourceComponent: root.buttonFor(modelData)
        }
    }

    // A skip button turns off at the queue's end; had it the keyboard focus,
    // Qt Quick drops the focus to nothing and a listener is left on silence.
    // Play/pause, its neighbour in the Tab chain, takes it instead.
    component SkipButton: IconButton {
        id: skip

        iconSize: ControlButtonsLook.skipIconSize(root.compact)
        // The focus falls back to an enclosing scope (or to nothing) only if
        // this button held it: elsewhere the keyboard is left alone.
        function droppedFocus() {
            const holder = Window.activeFocusItem
            if (holder === null)
                return true
            for (let up = parent; up; up = up.parent) {
                if (up === holder)
                    return true
            }
            return false
        }

        onEnabledChanged: {
            if (enabled || !focus || !droppedFocus())
                return
            const neighbour = skip.nextItemInFocusChain(objectName === "previousButton")
            if (neighbour)
                neighbour.forceActiveFocus(Qt.TabFocusReason)
        }
    }

    // Qt 6.4 reports a turned-off Quick item as enabled to a screen reader:
    // the description says it instead.
    Component {
        id: previousButton
        SkipButton {
            objectName: "previousButton"
            Accessible.name: "上一首"
            Accessible.description: enabled ? "" : "已是第一首"
            iconName: "skip_previous"
            enabled: !PageManager.isFirstSong
            onClicked: PageManager.previousFromUi()
        }
    }

    Component {
        id: nextButton
        SkipButton {
            objectName: "nextButton"
            Accessible.name: "下一首"
            Accessible.description: enabled ? "" : "已是最后一首"
            iconName: "skip_next"
            enabled: !PageManager.isLastSong
            onClicked: PageManager.nextFromUi()
        }
    }

    // The loading ring fills the box underneath the button, which stays
    // pressable while loading.
    Component {
        id: playPauseButton
        Item {
            id: box

            readonly property int buttonState: PageManager.playButton
            readonly property bool showsPause: ControlButtonsLook.showsPause(buttonState)

            objectName: "playPauseBox"
            width: ControlButtonsLook.boxSize(root.compact)
            height: width

            function takeFocus(reason) { playPause.forceActiveFocus(reason) }

            BusyIndicator {
                objectName: "loadingRing"
                anchors.fill: parent
                padding: 0
                running: ControlButtonsLook.showsRing(box.buttonState)
                visible: running
            }

            // One name, checked while playing: Qt 6.4 tells a screen reader
            // of a name change without the new name (Orca says nothing), but
            // of a checked change with its state.
            RoundButton {
                id: playPause
                objectName: "playPauseButton"
                Accessible.name: "播放"
                Accessible.onPressAction: playPause.clicked()
                Accessible.onToggleAction: playPause.clicked()
                checkable: true
                checked: box.showsPause
                anchors.centerIn: parent
                readonly property int iconSize: ControlButtonsLook.playIconSize(root.compact)
                width: iconSize + (root.compact ? 12 : 14)
                height: width
                padding: 0
                flat: root.compact
                contentItem: Icon {
                    objectName: "playPauseIcon"
                    name: box.showsPause ? "pause" : "play_arrow"
                    size: parent.iconSize
                    color: root.compact ? Theme.textOnSurface : Theme.primary
                }
                // Compact: flat, shaded only while pressed; full size: a soft
                // disc that deepens while pressed.
                function fill() {
                    if (root.compact)
                        return Theme.shade(pressed, false)
                    return pressed ? Theme.primarySoftPressed : Theme.primarySoft
                }
                background: Rectangle {
                    radius: width / 2
                    color: playPause.fill()

                    FocusRing {
                        shown: playPause.visualFocus
                        spread: 2
                        radius: parent.radius + spread
                    }
                }
                // The click only asks; the state comes back from PageManager.
                onClicked: {
                    box.showsPause ? PageManager.pauseFromUi() : PageManager.playFromUi()
                    checked = Qt.binding(() => box.showsPause)
                }
            }
        }
    }
}
