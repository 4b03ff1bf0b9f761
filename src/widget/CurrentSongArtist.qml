import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// The current message's speaker; empty without an item.
Label {
    objectName: "currentSongArtist"
    text: PageManager.currentSong.artist ?? ""
    color: Theme.textOnSurface
    font.pixelSize: Theme.bodySize
    horizontalAlignment: Text.AlignHCenter
    elide: Text.ElideRight
}
