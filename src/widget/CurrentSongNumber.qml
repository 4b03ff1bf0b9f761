import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// The current message's number label; empty without an item or a number.
Label {
    objectName: "currentSongNumber"
    text: PageManager.currentSong.number ?? ""
    color: Theme.primary
    font.pixelSize: Theme.smallSize
    font.weight: Font.DemiBold
    horizontalAlignment: Text.AlignHCenter
    elide: Text.ElideRight
}
