import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// The app's vertical scroll bar: a thin rounded thumb in the theme's faint
// grey that widens under the pointer, on no track, shown while scrolling.
ScrollBar {
    id: bar

    padding: 2
    minimumSize: 0.05
    policy: size < 1 ? ScrollBar.AsNeeded : ScrollBar.AlwaysOff
    contentItem: Rectangle {
        implicitWidth: bar.hovered || bar.pressed ? 8 : 4
        radius: width / 2
        color: bar.pressed ? Theme.textMuted : Theme.textFaint
        opacity: bar.active ? 0.9 : 0
        Behavior on opacity { NumberAnimation { duration: Theme.slide } }
        Behavior on implicitWidth { NumberAnimation { duration: Theme.scrollBarGrow } }
    }
    background: Item {}
}
