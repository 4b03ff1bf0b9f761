import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// The video view: libmpv's picture, fitted and centred on black, with the
// desktop playback controls over it. The controls show while the pointer
// moves over the view and fade 3 s after it stops or leaves. In full screen
// the picture and its controls move to the window's content alone and come
// back when it ends. All logic lives in MpvVideoItem; this file draws and
// forwards input.
Item {
    id: root

    property alias player: video
    readonly property bool fullScreen: _fullScreen
    readonly property bool controlsShown: controls.opacity > 0
    property bool _fullScreen: false
    property var _saved: null   // the window's state and size before full screen
    property real _lastClick: 0
    property real _wheelRest: 0

    // Volume per wheel step, per drag step and per arrow key.
    readonly property int volumeStep: 5
    readonly property int dragStep: 10   // pixels of vertical drag per volume step

    implicitWidth: 640
    implicitHeight: 360

    function open(url) { video.open(url) }
    function takeFocus() { stage.forceActiveFocus() }

    function toggleFullScreen() {
        if (_fullScreen)
            leaveFullScreen()
        else
            enterFullScreen()
    }

    function enterFullScreen() {
        const w = root.Window.window
        if (_fullScreen || !w)
            return
        _saved = { visibility: w.visibility, width: w.width, height: w.height }
        stage.parent = w.contentItem
        _fullScreen = true
        w.showFullScreen()
        stage.forceActiveFocus()
    }

    function leaveFullScreen() {
        if (!_fullScreen)
            return
        const w = stage.Window.window
        stage.parent = root
        _fullScreen = false
        if (w && _saved) {
            if (_saved.visibility === Window.Maximized) {
                w.showMaximized()
            } else {
                w.showNormal()
                w.width = _saved.width
                w.height = _saved.height
            }
        }
        stage.forceActiveFocus()
    }

    function showControls() {
        controls.wanted = true
        hideTimer.restart()
    }

    // Returns whether the key is one of the view's.
    function handleKey(key) {
        switch (key) {
        case Qt.Key_Space:
        case Qt.Key_MediaTogglePlayPause: video.togglePause(); return true
        case Qt.Key_MediaPlay: video.play(); return true
        case Qt.Key_MediaPause: video.pause(); return true
        case Qt.Key_MediaNext: video.next(); return true
        case Qt.Key_MediaPrevious: video.previous(); return true
        case Qt.Key_J: video.seekBy(-10); return true
        case Qt.Key_I: video.seekBy(10); return true
        case Qt.Key_Left: video.seekBy(-2); return true
        case Qt.Key_Right: video.seekBy(2); return true
        case Qt.Key_Up: video.changeVolume(root.volumeStep); return true
        case Qt.Key_Down: video.changeVolume(-root.volumeStep); return true
        case Qt.Key_F: root.toggleFullScreen(); return true
        case Qt.Key_Escape:
            if (!root._fullScreen)
                return false
            root.leaveFullScreen()
            return true
        }
        return false
    }

    Component.onCompleted: stage.forceActiveFocus()
    onVisibleChanged: if (visible) stage.forceActiveFocus()
    Component.onDestruction: leaveFullScreen()

    Rectangle {
        id: stage
        objectName: "videoStage"
        anchors.fill: parent
        z: root._fullScreen ? 1000000 : 0
        color: "black"
        focus: true
        clip: true

        // Tab shows the controls first, so that it can go on to the seek bar.
        Keys.onPressed: event => {
            if (event.key === Qt.Key_Tab)
                root.showControls()
            event.accepted = root.handleKey(event.key)
        }
        activeFocusOnTab: true
        Accessible.role: Accessible.Pane
        Accessible.name: "视频"
        Accessible.description: "空格 播放或暂停，左右方向键 快退或快进，上下方向键 音量，F 全屏"

        KeyboardFocus {
            id: stageFocus
            target: stage
        }
        // Escape in full screen is the view's, not the window's "back" shortcut.
        Keys.onShortcutOverride: event => event.accepted = (event.key === Qt.Key_Escape && root._fullScreen)

        MpvVideoItem {
            id: video
            objectName: "videoOutput"
            anchors.fill: parent
        }

        HoverHandler {
            id: hover
            property point last: Qt.point(-1, -1)
            // The window re-sends hover after each frame it draws; only a
            // real move counts, or a playing video would keep them up.
            onPointChanged: {
                if (!hovered || point.position === last)
                    return
                last = point.position
                root.showControls()
            }
            onHoveredChanged: {
                if (hovered) {
                    root.showControls()
                } else {
                    controls.wanted = false
                    hideTimer.stop()
                }
            }
        }

        // Double click for full screen; wheel and vertical drag for volume.
        MouseArea {
            id: surface
            objectName: "videoSurface"
            anchors.fill: parent
            property real lastY: 0
            property bool dragged: false

            onPressed: mouse => {
                lastY = mouse.y
                dragged = false
                stage.forceActiveFocus()
            }
            onPositionChanged: mouse => {
                // One step per dragStep pixels; the rest carries over.
                while (Math.abs(lastY - mouse.y) >= root.dragStep) {
                    const up = lastY > mouse.y
                    dragged = true
                    video.changeVolume(up ? root.volumeStep : -root.volumeStep)
                    lastY += up ? -root.dragStep : root.dragStep
                }
            }
            onClicked: {
                if (dragged)
                    return
                const now = Date.now()
                if (now - root._lastClick <= 400) {
                    root._lastClick = 0
                    root.toggleFullScreen()
                } else {
                    root._lastClick = now
                }
            }
            onWheel: wheel => {
                root._wheelRest += wheel.angleDelta.y
                while (Math.abs(root._wheelRest) >= 120) {
                    const up = root._wheelRest > 0
                    video.changeVolume(up ? root.volumeStep : -root.volumeStep)
                    root._wheelRest += up ? -120 : 120
                }
            }
        }

        FocusRing {
            shown: stageFocus.visualFocus
            spread: -Theme.focusRingWidth
        }

        // White ring while the player buffers.
        Item {
            id: ring
            objectName: "bufferingRing"
            anchors.centerIn: parent
            width: 48
            height: 48
            visible: video.buffering

            Canvas {
                anchors.fill: parent
                onPaint: {
                    const ctx = getContext("2d")
                    ctx.reset()
                    ctx.strokeStyle = "white"
                    ctx.lineWidth = 4
                    ctx.lineCap = "round"
                    ctx.beginPath()
                    ctx.arc(width / 2, height / 2, width / 2 - 3, 0, Math.PI * 1.5)
                    ctx.stroke()
                }
            }
            RotationAnimator on rotation {
                from: 0
                to: 360
                duration: Theme.spinnerTurn
                loops: Animation.Infinite
                running: ring.visible
            }
        }

        Timer {
            id: hideTimer
            interval: 3000
            onTriggered: {
                if (seekArea.pressed || volumeSlider.pressed || seekBar.activeFocus)
                    restart()
                else
                    controls.wanted = false
            }
        }

        Item {
            id: controls
            objectName: "videoControls"
            property bool wanted: false

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 84
            opacity: wanted ? 1 : 0
            // Shown at once when wanted, so that Tab can reach the seek bar.
            visible: opacity > 0 || wanted
            Behavior on opacity { NumberAnimation { duration: Theme.quickFade } }

            Rectangle {
                anchors.fill: parent
                gradient: Gradient {
                    GradientStop { position: 0; color: Theme.videoShadeTop }
                    GradientStop { position: 1; color: Theme.videoShadeBottom }
                }
            }
            // Clicks on the bar are the bar's, not the picture's.
            MouseArea {
                anchors.fill: parent
                onWheel: wheel => wheel.accepted = true
            }

            // Position, buffered part; a click or drag seeks.
            Item {
                id: seekBar
                objectName: "seekBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                y: 18
                height: 16

                property real dragValue: 0
                readonly property real shown: seekArea.pressed ? dragValue : video.position

                // The keyboard's way to seek, 5 s a step; a screen reader
                // reads the position in whole seconds.
                readonly property real keyStep: 5
                readonly property real value: Math.round(shown)
                readonly property real from: 0
                readonly property real to: Math.round(video.duration)
                readonly property real stepSize: keyStep
                function seekByKey(key) {
                    const target = SeekRules.seekTarget(key, video.position, video.duration, keyStep)
                    if (target < 0)
                        return false
                    video.seekTo(target, true)
                    root.showControls()
                    seekFocus.keysUsed()
                    return true
                }
                activeFocusOnTab: video.duration > 0
                Accessible.role: Accessible.Slider
                Accessible.name: "播放进度"
                Accessible.description: TimeLabel.format(value * 1000) + " / " + TimeLabel.format(to * 1000)
                Accessible.onIncreaseAction: seekByKey(Qt.Key_Right)
                Accessible.onDecreaseAction: seekByKey(Qt.Key_Left)
                Keys.onPressed: event => event.accepted = seekByKey(event.key)

                KeyboardFocus {
                    id: seekFocus
                    target: seekBar
                }
                FocusRing {
                    shown: seekFocus.visualFocus
                    spread: 4
                    radius: height / 2
                }

                Rectangle {
                    id: track
                    anchors.verticalCenter: parent.verticalCenter
                    width: parent.width
                    height: seekArea.containsMouse || seekArea.pressed ? 5 : 3
                    radius: height / 2
                    color: Theme.videoTrack

                    Rectangle {
                        objectName: "bufferedPart"
                        width: parent.width * SeekRules.fraction(video.bufferedPosition, video.duration)
                        height: parent.height
                        radius: parent.radius
                        color: Theme.videoBuffered
                    }
                    Rectangle {
                        objectName: "playedPart"
                        width: parent.width * SeekRules.fraction(seekBar.shown, video.duration)
                        height: parent.height
                        radius: parent.radius
                        color: Theme.primary
                    }
                }
                Rectangle {
                    x: track.width * SeekRules.fraction(seekBar.shown, video.duration) - width / 2
                    anchors.verticalCenter: parent.verticalCenter
                    width: 12
                    height: 12
                    radius: 6
                    color: Theme.primary
                }
                MouseArea {
                    id: seekArea
                    anchors.fill: parent
                    enabled: video.duration > 0
                    hoverEnabled: true
                    preventStealing: true

                    function at(x) {
                        return SeekRules.pointerTarget(x, 0, width, video.duration)
                    }
                    // Keyframe seeks while dragging keep up with the hand; the
                    // release lands exactly.
                    onPressed: mouse => {
                        seekFocus.pointerUsed()
                        seekBar.dragValue = at(mouse.x)
                        video.seekTo(seekBar.dragValue, false)
                    }
                    onPositionChanged: mouse => {
                        if (!pressed)
                            return
                        seekBar.dragValue = at(mouse.x)
                        video.seekTo(seekBar.dragValue, false)
                    }
                    onReleased: video.seekTo(seekBar.dragValue, true)
                }
            }

            Row {
                id: buttons
                objectName: "buttonBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.leftMargin: 8
                anchors.bottomMargin: 6
                height: 40
                spacing: 4

                VideoButton {
                    objectName: "previousButton"
                    icon: "skip_previous"
                    visible: video.playlistCount >= 2
                    onClicked: video.previous()
                }
                VideoButton {
                    objectName: "playPauseButton"
                    icon: video.paused ? "play_arrow" : "pause"
                    onClicked: video.togglePause()
                }
                VideoButton {
                    objectName: "nextButton"
                    icon: "skip_next"
                    visible: video.playlistCount >= 2
                    onClicked: video.next()
                }
                Row {
                    id: volumeGroup
                    height: parent.height
                    HoverHandler { id: volumeHover }

                    VideoButton {
                        objectName: "volumeButton"
                        icon: volumeIcon(video.volumeLevel)

                        function volumeIcon(level) {
                            switch (level) {
                            case "off": return "volume_off"
                            case "low": return "volume_down"
                            default: return "volume_up"
                            }
                        }
                        onClicked: video.toggleMute()
                    }
                    Item {
                        height: parent.height
                        width: volumeHover.hovered || volumeSlider.pressed ? 88 : 0
                        clip: true
                        Behavior on width { NumberAnimation { duration: Theme.quickFade } }

                        ThinSlider {
                            id: volumeSlider
                            objectName: "volumeSlider"
                            anchors.verticalCenter: parent.verticalCenter
                            x: 4
                            width: 80
                            from: 0
                            to: 100
                            stepSize: 1
                            value: video.volume
                            playedColor: "white"
                            restColor: Theme.videoTrack
                            focusPolicy: Qt.NoFocus
                            onMoved: video.volume = Math.round(value)
                        }
                    }
                }
                Label {
                    objectName: "timeLabel"
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 6
                    color: "white"
                    font.pixelSize: Theme.smallSize
                    text: controls.visible
                        ? TimeLabel.format(video.position * 1000) + " / " + TimeLabel.format(video.duration * 1000)
                        : ""
                }
            }
            VideoButton {
                objectName: "fullScreenButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.rightMargin: 8
                anchors.bottomMargin: 6
                icon: root._fullScreen ? "fullscreen_exit" : "fullscreen"
                onClicked: root.toggleFullScreen()
            }
        }
    }
}
