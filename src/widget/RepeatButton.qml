import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// Cycles repeat: off (greyed), one song, the whole list. A check box to a
// screen reader, checked while repeat is on, its mode as the description.
IconButton {
    id: button
    readonly property int repeatState: PageManager.repeatState

    objectName: "repeatButton"
    Accessible.name: "循环"
    Accessible.description: ControlButtonsLook.repeatDescription(repeatState)
    Accessible.onToggleAction: button.clicked()
    Accessible.checkable: true
    // Checkable for the role and the state; the click only asks, and the
    // state comes back from PageManager.
    checkable: true
    checked: ControlButtonsLook.repeatLit(repeatState)
    iconName: ControlButtonsLook.repeatIcon(repeatState)
    iconColor: ControlButtonsLook.repeatLit(repeatState) ? Theme.textOnSurface : Theme.textFaint
    onClicked: {
        PageManager.repeatFromUi()
        checked = Qt.binding(() => ControlButtonsLook.repeatLit(button.repeatState))
    }
}
