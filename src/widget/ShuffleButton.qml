import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// Turns shuffle on and off; greyed while off.
IconButton {
    objectName: "shuffleButton"
    iconName: "shuffle"
    iconColor: PageManager.isShuffleModeEnabled ? Theme.textOnSurface : Theme.textFaint
    onClicked: PageManager.shuffleFromUi()
}
