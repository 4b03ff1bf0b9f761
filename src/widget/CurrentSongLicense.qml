import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// "attribution license" of the current message; a single space without an item.
Label {
    objectName: "currentSongLicense"
    Accessible.ignored: text.trim() === ""
    text: PageManager.currentSongLicense
    color: Theme.textMuted
    font.pixelSize: Theme.captionSize
    horizontalAlignment: Text.AlignHCenter
    wrapMode: Text.WordWrap
}
