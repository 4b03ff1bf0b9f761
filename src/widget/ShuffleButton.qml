import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// Turns shuffle on and off; greyed while off. A check box to a screen reader,
// checked while shuffle is on.
IconButton {
    id: button
    objectName: "shuffleButton"
    Accessible.name: "随机播放"
    Accessible.onToggleAction: button.clicked()
    Accessible.checkable: true
    // Checkable for the role and the state; the click only asks, and the
    // state comes back from PageManager.
    checkable: true
    checked: PageManager.isShuffleModeEnabled
    iconName: "shuffle"
    iconColor: PageManager.isShuffleModeEnabled ? Theme.textOnSurface : Theme.textFaint
    onClicked: {
        PageManager.shuffleFromUi()
        checked = Qt.binding(() => PageManager.isShuffleModeEnabled)
    }
}
