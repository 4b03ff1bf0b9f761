import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// Cycles repeat: off (greyed), one song, the whole list.
IconButton {
    readonly property int repeatState: PageManager.repeatState

    objectName: "repeatButton"
    iconName: ControlButtonsLook.repeatIcon(repeatState)
    iconColor: ControlButtonsLook.repeatLit(repeatState) ? Theme.textOnSurface : Theme.textFaint
    onClicked: PageManager.repeatFromUi()
}
