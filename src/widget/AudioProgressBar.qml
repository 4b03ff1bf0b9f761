import QtQuick
import Ostrel.Ui

// The player's progress with its time labels. Letting go of the thumb seeks
// once to where it stands.
SeekBar {
    readonly property var progress: PageManager.progress

    objectName: "audioProgressBar"
    current: progress.current
    buffered: progress.buffered
    total: progress.total
    onSeekRequested: position => PageManager.seekFromUi(position)
}
