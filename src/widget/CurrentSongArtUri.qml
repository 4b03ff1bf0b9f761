import QtQuick
import Ostrel.Ui

// The current message's cover: a square (a fifth of the window wide unless
// the screen gives it `side`), corners rounded at 30, flying to and from the
// mini-player's cover. Nothing, and no room taken, while the player holds no item.
Item {
    id: root

    readonly property bool hasSong: PageManager.hasCurrentSong
    property real side: Window.width * 0.2

    objectName: "currentSongArtUri"
    implicitWidth: hasSong ? side : 0
    implicitHeight: implicitWidth

    SharedCover {
        objectName: "currentSongCover"
        anchors.fill: parent
        visible: root.hasSong
        tag: "currentArtWork"
        url: PageManager.currentSong.artUri ?? ""
        radius: 30
    }
}
