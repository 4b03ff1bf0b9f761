import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// Cycles repeat: off (greyed), one song, the whole list.
ToolButton {
    readonly property int repeatState: PageManager.repeatState

    objectName: "repeatButton"
    contentItem: Icon {
        name: ControlButtonsLook.repeatIcon(parent.repeatState)
        color: ControlButtonsLook.repeatLit(parent.repeatState) ? Theme.textOnSurface : Theme.textFaint
        size: 26
    }
    onClicked: PageManager.repeatFromUi()
}
