import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// "attribution license" of the current message; a single space without an item.
Label {
    readonly property var song: PageManager.currentSong

    objectName: "currentSongLicense"
    text: (song.attribution ?? "") + " " + (song.license ?? "")
    color: Theme.textMuted
    font.pixelSize: Theme.captionSize
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.WordWrap
}
