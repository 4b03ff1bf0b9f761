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
                width: column.width
                height: width / 1.7777777777777777
            }

            Label {
                objectName: "videoTitle"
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

    component DetailLine: Label {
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
