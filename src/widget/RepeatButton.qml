import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// Cycles repeat: off (greyed), one song, the whole list.
IconButton {
    readonly property int repeatState: PageManager.repeatState

    objectName: "repeatButton"
    Accessible.name: "循环"
    Accessible.description: ControlButtonsLook.repeatDescription(repeatState)
    Accessible.checkable: true
    Accessible.checked: ControlButtonsLook.repeatLit(repeatState)
    iconName: ControlButtonsLook.repeatIcon(repeatState)
    iconColor: ControlButtonsLook.repeatLit(repeatState) ? Theme.textOnSurface : Theme.textFaint
    onClicked: PageManager.repeatFromUi()
}
