import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// The live stream player screen: the stream's video at 16:9 under the title
// bar. A stream that drops or stalls is opened again by itself while this is
// shown, and the view says so meanwhile.
Rectangle {
    id: page

    property string screenName   // given by the router's push
    property string routeId

    objectName: "playStream"
    color: Theme.surface

    PlayStreamState {
        id: screen
        routeId: page.routeId
        player: view.player
        onOpenRequested: url => view.open(url)
    }

    // The stack gives a pushed page the focus; the view's keys want it.
    StackView.onActivated: view.takeFocus()

    Component.onDestruction: {
        view.player.dispose()
        screen.dispose()
    }

    TitleBar {
        id: bar
        width: parent.width
        title: "直播"
        canGoBack: true
        onBackClicked: AppRouter.pop()
    }

    Flickable {
        id: body
        anchors.top: bar.bottom
        anchors.bottom: parent.bottom
        width: parent.width
        contentWidth: width
        contentHeight: view.height
        boundsBehavior: Flickable.StopAtBounds
        clip: true
        ScrollBar.vertical: SlimScrollBar {}

        VideoView {
            id: view
            objectName: "videoView"
            width: body.width
            height: width / 1.7777777777777777
            title: screen.title
            waiting: screen.reconnecting
            statusText: screen.statusText
            // Before it first plays and between attempts the bar shows a
            // live stream's badge, not a time of 0:00 / 0:00.
            player.liveExpected: true
        }
    }
}
