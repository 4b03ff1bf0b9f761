import QtQuick
import Ostrel.Ui

// The current message's title at one and a half times the text size; it
// scrolls when it is wider than its space. Empty without an item.
ScrollingText {
    objectName: "currentSongTitle"
    text: PageManager.currentSong.title ?? ""
    color: Theme.textOnSurface
    font.pixelSize: Theme.bodySize * 1.5
    font.weight: Font.Bold
}
