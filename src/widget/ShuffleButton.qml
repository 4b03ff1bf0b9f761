import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// Turns shuffle on and off; greyed while off.
IconButton {
    objectName: "shuffleButton"
    Accessible.name: "随机播放"
    Accessible.checkable: true
    Accessible.checked: PageManager.isShuffleModeEnabled
    iconName: "shuffle"
    iconColor: PageManager.isShuffleModeEnabled ? Theme.textOnSurface : Theme.textFaint
    onClicked: PageManager.shuffleFromUi()
}
