import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// Turns shuffle on and off; greyed while off.
ToolButton {
    objectName: "shuffleButton"
    contentItem: Icon {
        name: "shuffle"
        color: PageManager.isShuffleModeEnabled ? Theme.textOnSurface : Theme.textFaint
        size: 26
    }
    onClicked: PageManager.shuffleFromUi()
}
