import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// The video view: libmpv's picture, fitted and centred on black, with the
// desktop playback controls over it. What input does and when the controls
// show is decided by VideoControls (C++); the player's states are
// MpvVideoItem's. This file draws and forwards input. In full screen the
// picture and its controls move to the window's content alone and come back
// when it ends.
Item {
    id: root

    property alias player: video
    readonly property bool fullScreen: rules.fullScreen
    readonly property bool controlsShown: controls.opacity > 0
    // Set by a screen that waits for something the player cannot know of
    // (a live stream's next attempt): the ring turns and `statusText` says why.
    property bool waiting: false
    property string statusText: ""
    // What is played, for a screen reader: the message's or the stream's title.
    property string title: ""

    implicitWidth: 640
    implicitHeight: 360

    function open(url) { video.open(url) }
    function takeFocus() { stage.forceActiveFocus() }
    function toggleFullScreen() { rules.toggleFullScreen() }
    function enterFullScreen() { rules.enterFullScreen() }
    function leaveFullScreen() { rules.leaveFullScreen() }

    Component.onCompleted: stage.forceActiveFocus()
    onVisibleChanged: if (visible) stage.forceActiveFocus()
    Component.onDestruction: rules.leaveFullScreen()

    VideoControls {
        id: rules
        player: video
        window: root.Window.window
        pointerOnView: hover.hovered
        pointerOnBar: barHover.hovered
        barInUse: seekBar.dragging || volumeSlider.pressed || controls.activeFocus
        onFullScreenChanged: {
            stage.parent = fullScreen ? root.Window.window.contentItem : root
            stage.forceActiveFocus()
        }
    }

    Rectangle {
        id: stage
        objectName: "videoStage"
        anchors.fill: parent
        z: rules.fullScreen ? 1000000 : 0
        color: "black"
        focus: true
        clip: true

        // Keys the focused control leaves alone come here.
        Keys.onPressed: event => event.accepted = rules.handleKey(event.key, event.modifiers)
        activeFocusOnTab: true
        Accessible.role: Accessible.Pane
        Accessible.name: root.title !== "" ? root.title : "视频"
        Accessible.description: "空格 播放或暂停，左右方向键 快退或快进，上下方向键 音量，F 全屏"

        KeyboardFocus {
            id: stageFocus
            target: stage
        }
        // Escape in full screen is the view's, not the window's "back" shortcut.
        Keys.onShortcutOverride: event => event.accepted = (event.key === Qt.Key_Escape && rules.fullScreen)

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
                rules.pointerMoved()
            }
        }

        // Double click for full screen; wheel and vertical drag for volume.
        MouseArea {
            id: surface
            objectName: "videoSurface"
            anchors.fill: parent
            property bool dragged: false

            onPressed: mouse => {
                rules.pressAt(mouse.y)
                dragged = false
                stage.forceActiveFocus()
            }
            onPositionChanged: mouse => dragged = rules.dragTo(mouse.y)
            onClicked: if (!dragged) rules.click()
            onWheel: wheel => rules.wheel(wheel.angleDelta.y)
        }

        FocusRing {
            shown: stageFocus.visualFocus
            spread: -Theme.focusRingWidth
        }

        Rectangle {
            objectName: "videoScrim"
            anchors.fill: parent
            color: Theme.videoScrim
            visible: root.waiting || root.statusText !== "" || video.errorText !== ""
        }

        // White ring while the player buffers or the screen waits to try
        // again, with the reason under it; a failure says why instead.
        Column {
            anchors.centerIn: parent
            width: parent.width - 32
            spacing: 10

            Item {
                id: ring
                objectName: "bufferingRing"
                anchors.horizontalCenter: parent.horizontalCenter
                width: 48
                height: 48
                visible: video.buffering || root.waiting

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
            Icon {
                anchors.horizontalCenter: parent.horizontalCenter
                visible: !ring.visible && video.errorText !== ""
                name: "error_outline"
                size: 40
                color: "white"
            }
            Label {
                objectName: "videoStatus"
                width: parent.width
                horizontalAlignment: Text.AlignHCenter
                elide: Text.ElideRight
                maximumLineCount: 1
                color: "white"
                font.pixelSize: Theme.smallSize
                visible: text !== ""
                text: root.statusText !== "" ? root.statusText : video.errorText
            }
        }

        // What a key did while the controls are hidden, for a moment.
        Rectangle {
            objectName: "videoNote"
            anchors.top: parent.top
            anchors.horizontalCenter: parent.horizontalCenter
            anchors.topMargin: 16
            width: noteRow.width + 24
            height: 36
            radius: height / 2
            color: Theme.videoPanel
            opacity: rules.noteShown ? 1 : 0
            visible: opacity > 0
            Behavior on opacity { NumberAnimation { duration: Theme.quickFade } }

            Row {
                id: noteRow
                anchors.centerIn: parent
                spacing: 6
                Icon {
                    anchors.verticalCenter: parent.verticalCenter
                    name: rules.noteIcon
                    size: 22
                    color: "white"
                }
                Label {
                    objectName: "videoNoteText"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: text !== ""
                    text: rules.noteText
                    color: "white"
                    font.pixelSize: Theme.smallSize
                }
            }
        }

        FocusScope {
            id: controls
            objectName: "videoControls"

            anchors.left: parent.left
            anchors.right: parent.right
            anchors.bottom: parent.bottom
            height: 84
            opacity: rules.shown ? 1 : 0
            // Tab and Shift+Tab reach the controls while they are hidden,
            // and focus inside shows them; the pointer shows them as soon as
            // it is over the bar, before it can click.
            Behavior on opacity { NumberAnimation { duration: Theme.quickFade } }

            HoverHandler { id: barHover }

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

            // Position, buffered part; a click or drag seeks, quickly to
            // keyframes while held and exactly where it is let go.
            SeekBar {
                id: seekBar
                objectName: "seekBar"
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.leftMargin: 12
                anchors.rightMargin: 12
                y: 18
                height: 16
                current: video.position * 1000
                buffered: video.bufferedPosition * 1000
                total: video.duration * 1000
                labelsShown: false
                trackInset: 0
                trackHeight: 16
                hoverLineWidth: 5
                thumbSize: 12
                glowShown: false
                ringSpread: 4
                playedColor: Theme.primary
                bufferedColor: Theme.videoBuffered
                baseColor: Theme.videoTrack
                onSeekRequested: position => video.seekTo(position / 1000, true)
                onDragSeekRequested: position => video.seekTo(position / 1000, false)
                onDragCancelled: position => video.seekTo(position / 1000, true)
            }

            Row {
                id: buttons
                objectName: "buttonBar"
                anchors.left: parent.left
                anchors.bottom: parent.bottom
                anchors.leftMargin: 8
                anchors.bottomMargin: 6
                height: 40
                spacing: 4

                VideoButton {
                    objectName: "previousButton"
                    icon: "skip_previous"
                    name: "上一个"
                    visible: video.playlistCount >= 2
                    onClicked: video.previous()
                }
                VideoButton {
                    objectName: "playPauseButton"
                    icon: video.errorText !== "" ? "refresh"
                        : video.ended && !video.live ? "replay"
                        : video.paused ? "play_arrow" : "pause"
                    name: "播放"
                    toggle: true
                    checked: !video.paused && !video.ended
                    onClicked: video.togglePause()
                }
                VideoButton {
                    objectName: "nextButton"
                    icon: "skip_next"
                    name: "下一个"
                    visible: video.playlistCount >= 2
                    onClicked: video.next()
                }
                VideoButton {
                    id: volumeButton
                    objectName: "volumeButton"
                    name: video.muted ? "取消静音" : "静音"
                    icon: volumeIcon(video.volumeLevel)

                    function volumeIcon(level) {
                        switch (level) {
                        case "off": return "volume_off"
                        case "low": return "volume_down"
                        default: return "volume_up"
                        }
                    }
                    onClicked: video.toggleMute()
                    HoverHandler { id: volumeHover }
                }
                Label {
                    objectName: "timeLabel"
                    // The seek bar tells the position and the length.
                    Accessible.ignored: true
                    anchors.verticalCenter: parent.verticalCenter
                    leftPadding: 6
                    visible: !video.live
                    color: "white"
                    font.pixelSize: Theme.smallSize
                    text: rules.shown
                        ? TimeLabel.format(video.position * 1000) + " / " + TimeLabel.format(video.duration * 1000)
                        : ""
                }
                // A stream without an end: the badge stands for the duration;
                // behind the edge it says so, and a click goes back to it.
                Rectangle {
                    id: liveBadge
                    objectName: "liveBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    visible: video.live
                    width: liveRow.width + 16
                    height: 26
                    radius: 4
                    color: badgeArea.containsMouse || badgeFocus.visualFocus ? Qt.rgba(1, 1, 1, 0.15) : "transparent"
                    // A stop whenever it shows: taking it away under the focus
                    // (on the way back to the edge) is not allowed.
                    activeFocusOnTab: visible
                    Accessible.role: Accessible.Button
                    Accessible.name: video.behindLive ? "返回直播" : "直播"
                    Accessible.onPressAction: video.goLive()
                    Keys.onPressed: event => {
                        if (ListKeys.activates(event.key, event.modifiers)) {
                            event.accepted = true
                            badgeFocus.keysUsed()
                            if (video.behindLive)
                                video.goLive()
                        }
                    }
                    KeyboardFocus {
                        id: badgeFocus
                        target: liveBadge
                    }
                    FocusRing { shown: badgeFocus.visualFocus; radius: 4 }

                    Row {
                        id: liveRow
                        anchors.centerIn: parent
                        spacing: 6
                        Rectangle {
                            anchors.verticalCenter: parent.verticalCenter
                            width: 8
                            height: 8
                            radius: 4
                            color: video.behindLive ? Theme.videoBehindLive : Theme.videoLive
                        }
                        Label {
                            objectName: "liveBadgeText"
                            Accessible.ignored: true   // its control says it
                            anchors.verticalCenter: parent.verticalCenter
                            color: "white"
                            font.pixelSize: Theme.smallSize
                            font.bold: true
                            text: video.behindLive ? "直播 · 返回" : "直播"
                        }
                    }
                    MouseArea {
                        id: badgeArea
                        anchors.fill: parent
                        hoverEnabled: true
                        enabled: video.behindLive
                        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
                        onClicked: {
                            badgeFocus.pointerUsed()
                            video.goLive()
                        }
                    }
                }
            }

            // The volume slider opens over the bar beside its button, so
            // nothing else moves.
            Rectangle {
                id: volumePanel
                objectName: "volumePanel"
                // Open while the pointer or the keyboard is on the button or
                // the slider, so that Tab goes on from the button to it (by
                // way of the live badge, which comes between them in the
                // chain), and on the stop after it, so that Shift+Tab comes
                // back to it.
                readonly property bool open: volumeHover.hovered || panelHover.hovered || volumeSlider.pressed
                                             || volumeSlider.activeFocus || volumeButton.activeFocus
                                             || liveBadge.activeFocus || fullScreenButton.activeFocus
                x: buttons.x + volumeButton.x + volumeButton.width
                anchors.verticalCenter: buttons.verticalCenter
                width: 96
                height: 30
                radius: height / 2
                color: Theme.videoPanel
                opacity: open ? 1 : 0
                visible: opacity > 0 || open
                Behavior on opacity { NumberAnimation { duration: Theme.quickFade } }
                HoverHandler { id: panelHover }

                ThinSlider {
                    id: volumeSlider
                    objectName: "volumeSlider"
                    anchors.centerIn: parent
                    width: 80
                    from: 0
                    to: 100
                    stepSize: 1
                    value: video.volume
                    playedColor: "white"
                    restColor: Theme.videoTrack
                    focusPolicy: Qt.TabFocus
                    Accessible.name: "音量"
                    // A drag, a key or a screen reader's written value.
                    onValueChanged: if (movedFrom(video.volume)) video.volume = Math.round(value)
                    FocusRing { shown: volumeSlider.visualFocus; spread: 4; radius: 6 }
                }
            }

            VideoButton {
                id: fullScreenButton
                objectName: "fullScreenButton"
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                anchors.rightMargin: 8
                anchors.bottomMargin: 6
                icon: rules.fullScreen ? "fullscreen_exit" : "fullscreen"
                name: rules.fullScreen ? "退出全屏" : "全屏"
                onClicked: rules.toggleFullScreen()
            }
        }
    }
}
