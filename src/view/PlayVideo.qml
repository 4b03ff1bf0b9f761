import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// The video player screen: the message's video at 16:9 under the title bar,
// its details centred below; the whole body scrolls in a low window.
Rectangle {
    id: page

    property string screenName   // given by the router's push
    property string routeId

    objectName: "playVideo"
    color: Theme.surface

    PlayVideoState {
        id: screen
        routeId: page.routeId
        player: view.player
        onOpenRequested: url => view.open(url)
    }

    // The view goes first, then its player (not waited for), then the lock.
    // The stack gives a pushed page the focus; the view's keys want it.
    StackView.onActivated: view.takeFocus()

    Component.onDestruction: {
        view.player.dispose()
        screen.dispose()
    }

    TitleBar {
        id: bar
        width: parent.width
        title: "视频播放"
        canGoBack: true
        onBackClicked: AppRouter.pop()
    }

    Flickable {
        id: body
        objectName: "playVideoBody"
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentWidth: width
        contentHeight: column.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: SlimScrollBar {}

        Column {
            id: column
            width: body.width
            bottomPadding: 16

            VideoView {
                id: view
                objectName: "videoView"
                title: screen.title
                width: column.width
                height: width / 1.7777777777777777
                statusText: screen.statusText
            }

            // The message's details, one Tab stop after the player's
            // controls, so the keyboard and a screen reader reach them at
            // every window size (the body scrolls them into view).
            Item {
                id: details
                objectName: "videoDetails"
                width: column.width
                height: detailLines.height
                activeFocusOnTab: true
                Accessible.role: Accessible.StaticText
                Accessible.name: screen.title
                Accessible.description: [screen.speaker, screen.number, screen.licenseLine].filter(t => t).join("，")
                onActiveFocusChanged: if (activeFocus) body.contentY = Math.max(0, Math.min(y, body.contentHeight - body.height))

                KeyboardFocus {
                    id: detailsFocus
                    target: details
                }
                FocusRing {
                    shown: detailsFocus.visualFocus
                    spread: -Theme.focusRingWidth
                }

                Column {
                    id: detailLines
                    width: parent.width

                    Label {
                        objectName: "videoTitle"
                        Accessible.ignored: true   // the details' name says it
                        visible: screen.title !== ""
                        width: column.width
                        padding: 8
                        text: screen.title
                        horizontalAlignment: Text.AlignHCenter
                        wrapMode: Text.Wrap
                        maximumLineCount: 2
                        elide: Text.ElideRight
                        color: Theme.textOnSurface
                        font.pixelSize: 20
                        font.weight: Font.Bold
                    }
                    DetailLine { objectName: "videoSpeaker"; visible: screen.speaker !== ""; text: screen.speaker }
                    DetailLine { objectName: "videoNumber"; visible: screen.number !== ""; text: screen.number }
                    Item { width: 1; height: 10 }
                    DetailLine { objectName: "videoLicense"; text: screen.licenseLine; color: Theme.textMuted }
                }
            }
        }
    }

    component DetailLine: Label {
        Accessible.ignored: true   // the details' description says it
        width: column.width
        leftPadding: Theme.pageMargin
        rightPadding: Theme.pageMargin
        horizontalAlignment: Text.AlignHCenter
        maximumLineCount: 1
        clip: true
        color: Theme.textOnSurface
        font.pixelSize: Theme.bodySize
    }
}
