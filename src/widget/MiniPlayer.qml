import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Qt5Compat.GraphicalEffects
import Ostrel.Ui

// The mini-player bar over the bottom of the home shell's section area: the
// current message with a thin progress line, play/pause and stop, on a card
// over a blurred copy of what lies behind it. A tap opens the now-playing
// screen; swiping sideways skips back or forward and the bar springs back;
// swiping down folds the bar away and stops playback.
Item {
    id: root

    property Item backdrop   // what the bar lies over; its blurred copy shows through
    property point backdropOrigin   // where the bar's top left lies over the backdrop
    readonly property int barHeight: Theme.miniPlayerHeight
    readonly property bool blurred: GraphicsChoice.effects
    readonly property var song: PageManager.currentSong
    readonly property bool rightToLeft: Qt.application.layoutDirection === Qt.RightToLeft
    property real foldedHeight: barHeight   // shrinks to 0 as the bar folds away
    property real swipeX: 0
    property real swipeY: 0
    property vector2d dragVelocity

    objectName: "miniPlayer"
    visible: bar.shown && !bar.collapsed
    implicitHeight: visible ? foldedHeight : 0
    height: implicitHeight
    clip: true

    function settle() {
        sidewaysOut.stop()
        sidewaysBack.stop()
        folding.stop()
        downBack.stop()
        swipeX = 0
        swipeY = 0
        foldedHeight = barHeight
    }

    function endSideways() {
        const outcome = bar.horizontalOutcome(swipeX, dragVelocity.x, dragVelocity.y, width, rightToLeft)
        if (outcome === MiniPlayerState.None) {
            sidewaysBack.start()
            return
        }
        sidewaysOut.outcome = outcome
        sidewaysOut.to = bar.slideOutTo(swipeX, dragVelocity.x, width)
        sidewaysOut.start()
    }

    function endDownwards() {
        if (bar.verticalOutcome(swipeY, dragVelocity.y, dragVelocity.x, barHeight) === MiniPlayerState.Collapse)
            folding.start()
        else
            downBack.start()
    }

    MiniPlayerState {
        id: bar
        // Sideways swipes belong to one item: a new item gets an unmoved bar.
        onSwipeKeyChanged: {
            sidewaysOut.stop()
            sidewaysBack.stop()
            root.swipeX = 0
        }
        onShownChanged: if (!shown) root.settle()
        onCollapsedChanged: if (!collapsed) root.settle()
    }

    Item {
        id: card
        objectName: "miniPlayerCard"
        x: root.swipeX
        y: root.swipeY
        width: root.width
        height: root.barHeight
        clip: true

        // What lies behind the bar, blurred (sigma 8). The copy reaches a
        // little past the card where there is something to copy. The
        // software scene graph draws no shader effects: there the veil alone,
        // more opaque, stands in for the blur.
        // Not made at all where nothing blurs: the software scene graph keeps
        // an unused copy's texture past the window's end.
        Loader {
            anchors.fill: parent
            active: root.blurred
            sourceComponent: Item {
                ShaderEffectSource {
                    id: behind
                    readonly property int margin: 24
                    // The card's place over the backdrop, and the part to copy.
                    readonly property rect place: Qt.rect(root.backdropOrigin.x + card.x, root.backdropOrigin.y + card.y, card.width, card.height)
                    readonly property size backdropSize: root.backdrop ? Qt.size(root.backdrop.width, root.backdrop.height) : Qt.size(0, 0)
                    readonly property rect copied: bar.blurSource(place, backdropSize, margin)
                    visible: false
                    live: true
                    sourceItem: root.backdrop
                    sourceRect: copied
                }
                GaussianBlur {
                    x: behind.copied.x - behind.place.x
                    y: behind.copied.y - behind.place.y
                    width: behind.copied.width
                    height: behind.copied.height
                    source: behind
                    deviation: Theme.barBlurDeviation
                    radius: Theme.barBlurRadius
                    samples: Theme.barBlurSamples
                    visible: root.backdrop !== null
                }
            }
        }
        Rectangle {
            anchors.fill: parent
            color: root.blurred ? Theme.barVeil : Theme.barVeilUnblurred
        }
        Rectangle {
            width: parent.width
            height: 1
            color: Theme.outline
        }

        // Tapping the bar outside its buttons opens the now-playing screen.
        // The keyboard reaches it too: Enter or Space opens the screen.
        MouseArea {
            id: tapArea
            objectName: "miniPlayerTap"
            // Held by the keyboard: the screen it opens starts on a control.
            readonly property bool visualFocus: tapFocus.visualFocus
            anchors.fill: parent
            activeFocusOnTab: true
            Accessible.role: Accessible.Button
            Accessible.name: "正在播放：" + (root.song.title ?? "")
            Accessible.description: PageManager.statusLine || (root.song.artist ?? "")
            Accessible.onPressAction: AppRouter.push("/mainPlayerPlaying")
            Keys.onPressed: event => {
                event.accepted = ListKeys.activates(event.key, event.modifiers)
                if (event.accepted)
                    AppRouter.push("/mainPlayerPlaying")
            }
            onClicked: AppRouter.push("/mainPlayerPlaying")

            KeyboardFocus {
                id: tapFocus
                target: tapArea
            }
            FocusRing {
                shown: tapFocus.visualFocus
                spread: -Theme.focusRingWidth
            }
        }

        ThinSlider {
            objectName: "miniProgress"
            // The now-playing screen has the seek bar for the keyboard.
            focusPolicy: Qt.NoFocus
            Accessible.name: "播放进度"
            width: parent.width
            height: 12
            visible: bar.progressShown
            from: 0
            to: bar.progressTotal
            value: bar.progressPosition
            // A drag, a key or a screen reader's written value.
            onValueChanged: if (movedFrom(bar.progressPosition)) bar.seekTo(value)
        }

        RowLayout {
            anchors.fill: parent
            anchors.topMargin: 12
            anchors.leftMargin: Theme.pageMargin
            anchors.rightMargin: 8
            anchors.bottomMargin: 4
            spacing: Theme.rowCoverGap

            SharedCover {
                objectName: "miniCover"
                Layout.preferredWidth: Theme.rowCoverSize
                Layout.preferredHeight: Theme.rowCoverSize
                tag: "currentArtWork"
                url: root.song.artUri ?? ""
                radius: Theme.rowCoverSize / 2
            }

            // The bar's button says the title and the subtitle or the failure:
            // the lines are not told again.
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2

                Label {
                    objectName: "miniTitle"
                    Accessible.ignored: true
                    Layout.fillWidth: true
                    text: root.song.title ?? ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.textOnSurface
                    font.pixelSize: Theme.bodySize
                    font.weight: Font.DemiBold
                }
                Label {
                    objectName: "miniSubtitle"
                    Accessible.ignored: true
                    Layout.fillWidth: true
                    visible: PageManager.statusLine === ""
                    text: root.song.artist ?? ""
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.textMuted
                    font.pixelSize: Theme.bodySize * 0.9
                }
                // In the subtitle's place while the message cannot play: why;
                // for a few seconds after the queue skipped one: which.
                Label {
                    objectName: "miniFailure"
                    Accessible.ignored: true
                    Layout.fillWidth: true
                    visible: PageManager.statusLine !== ""
                    text: PageManager.statusLine
                    elide: Text.ElideRight
                    maximumLineCount: 1
                    color: Theme.errorColor
                    font.pixelSize: Theme.bodySize * 0.9
                }
            }

            ControlButtons {
                compact: true
                buttons: ["Play/Pause"]
            }

            IconButton {
                objectName: "stopButton"
                Accessible.name: "停止"
                iconName: "stop"
                iconSize: 25
                onClicked: PageManager.stopFromUi()
            }
        }
    }

    // On the bar itself: its handlers see every press, also one on a button,
    // and a drag takes over from the button once it is past the threshold.
    DragHandler {
        id: sideways
        target: null
        yAxis.enabled: false
        onCentroidChanged: if (active) root.dragVelocity = centroid.velocity
        onActiveTranslationChanged: if (active) root.swipeX = activeTranslation.x
        onActiveChanged: {
            if (active) {
                sidewaysBack.stop()
                sidewaysOut.stop()
            } else {
                root.endSideways()
            }
        }
    }

    DragHandler {
        id: downwards
        target: null
        xAxis.enabled: false
        onCentroidChanged: if (active) root.dragVelocity = centroid.velocity
        onActiveTranslationChanged: if (active) root.swipeY = Math.max(0, activeTranslation.y)
        onActiveChanged: {
            if (active)
                downBack.stop()
            else
                root.endDownwards()
        }
    }

    // Far enough sideways: the bar slides out, the skip is made, and the bar
    // slides back and stays.
    SequentialAnimation {
        id: sidewaysOut
        property int outcome
        property real to
        NumberAnimation { target: root; property: "swipeX"; to: sidewaysOut.to; duration: Theme.slide; easing.type: Easing.OutCubic }
        ScriptAction { script: bar.swiped(sidewaysOut.outcome) }
        NumberAnimation { target: root; property: "swipeX"; to: 0; duration: Theme.slide; easing.type: Easing.OutCubic }
    }
    NumberAnimation { id: sidewaysBack; target: root; property: "swipeX"; to: 0; duration: Theme.slide; easing.type: Easing.OutCubic }

    // Far enough down: the bar slides out, folds away, and playback stops.
    SequentialAnimation {
        id: folding
        NumberAnimation { target: root; property: "swipeY"; to: root.barHeight; duration: Theme.slide; easing.type: Easing.OutCubic }
        NumberAnimation { target: root; property: "foldedHeight"; to: 0; duration: Theme.fold; easing.type: Easing.InOutCubic }
        ScriptAction { script: bar.collapseFinished() }
    }
    NumberAnimation { id: downBack; target: root; property: "swipeY"; to: 0; duration: Theme.slide; easing.type: Easing.OutCubic }
}
