import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Ui

// The now-playing screen: the current message with every player control,
// each element following the player by itself. The collapse button returns
// to the home shell; playback goes on.
Rectangle {
    id: page

    property string screenName   // given by the router's push
    property string routeId
    property Item beneath        // the page this one was pushed over

    objectName: "mainPlayerPlaying"
    color: Theme.surface

    // Another message playing while the screen is shown (a skip, the queue
    // going on) is said: the focus stays on the skip button, which a screen
    // reader would otherwise say nothing more of.
    // Keyed on the message, not its title: two messages may share one.
    readonly property string playingId: PageManager.currentSong.id ?? ""
    onPlayingIdChanged: {
        const title = PageManager.currentSong.title ?? ""
        if (playingId !== "" && title !== "" && page.StackView.status === StackView.Active)
            announcer.say("正在播放：" + title)
    }
    Announcer { id: announcer }

    // Keys no focused item used: Space and the media keys drive the audio.
    Keys.onPressed: event => event.accepted = AudioKeys.handle(event.key, event.modifiers, page)

    // Opened from the keyboard (a list's current row, a button reached by
    // Tab), the screen gives play/pause the focus once it is shown.
    property bool openedByKeyboard: false

    // The cover flies between this screen and the mini-player's cover.
    StackView.onActivating: {
        const opener = Window.activeFocusItem
        openedByKeyboard = opener !== null && (opener.keyboardCurrent === true || opener.visualFocus === true)
        beneath = StackView.view.get(StackView.index - 1, StackView.DontLoad)
        SharedElements.fly("currentArtWork", beneath, page, Overlay.overlay)
    }
    StackView.onActivated: {
        if (openedByKeyboard)
            transport.focusPlayPause(Qt.TabFocusReason)
        openedByKeyboard = false
    }
    // The page beneath is shown again only once the pop has begun.
    StackView.onDeactivating: Qt.callLater(() => SharedElements.fly("currentArtWork", page, beneath, Overlay.overlay))

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            Layout.fillWidth: true
            Layout.preferredHeight: Theme.titleBarHeight

            IconButton {
                objectName: "collapseButton"
                Accessible.name: "收起"
                anchors.left: parent.left
                anchors.leftMargin: 4
                anchors.verticalCenter: parent.verticalCenter
                iconName: "expand_more"
                iconSize: 30
                onClicked: AppRouter.pop()
            }
        }

        Flickable {
            id: body
            objectName: "playerBody"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true
            contentWidth: width
            contentHeight: column.height
            boundsBehavior: Flickable.StopAtBounds
            ScrollBar.vertical: SlimScrollBar {}

            Column {
                id: column
                // 20 at each side; on a wide window the column keeps a
                // readable width in the middle.
                width: Math.min(body.width - 40, Theme.readableWidth)
                x: (body.width - width) / 2

                Item { width: 1; height: 20 }
                CurrentSongArtUri {
                    anchors.horizontalCenter: parent.horizontalCenter
                    // At least a fifth of the window wide; a tall window gives
                    // it the height the rest of the column leaves free.
                    side: Math.max(Window.width * 0.2,
                                   Math.min(column.width, 360, body.height - 40 - details.height))
                }
                Item { width: 1; height: 20 }

                Column {
                    id: details
                    width: column.width

                    Item {
                        width: column.width
                        height: title.height + 8
                        CurrentSongTitle {
                            id: title
                            y: 8
                            width: Math.min(implicitWidth, parent.width)
                            anchors.horizontalCenter: parent.horizontalCenter
                        }
                    }
                    CurrentSongNumber { width: column.width; topPadding: 8 }
                    CurrentSongArtist { width: column.width; topPadding: 8 }
                    CurrentSongLicense { width: column.width; topPadding: 8 }

                    // Why the message cannot play, or which one the queue
                    // skipped, in the space above the bar, so that nothing
                    // moves when it shows.
                    Item {
                        width: column.width
                        height: 60
                        Label {
                            objectName: "failureLine"
                            anchors.centerIn: parent
                            width: parent.width
                            visible: text !== ""
                            text: PageManager.statusLine
                            horizontalAlignment: Text.AlignHCenter
                            elide: Text.ElideRight
                            maximumLineCount: 1
                            color: Theme.errorColor
                            font.pixelSize: Theme.smallSize
                            Accessible.role: Accessible.AlertMessage
                            Accessible.ignored: text === ""
                            Accessible.name: text
                        }
                    }
                    AudioProgressBar { width: column.width }
                    Item { width: 1; height: 20 }

                    ControlButtons {
                        id: transport
                        anchors.horizontalCenter: parent.horizontalCenter
                        compact: false
                        buttons: ["Previous", "Play/Pause", "Next"]
                    }

                    RowLayout {
                        width: column.width
                        height: 40
                        spacing: 0
                        Item { Layout.fillWidth: true }
                        RepeatButton { Layout.preferredHeight: 40 }
                        Item { Layout.fillWidth: true }
                        ShuffleButton { Layout.preferredHeight: 40 }
                        Item { Layout.fillWidth: true }
                    }

                    Item { width: 1; height: 20 }
                }
            }
        }
    }
}
