import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// A borderless icon button with one round hover and press shape, so every
// icon button of the app answers the pointer the same way.
ToolButton {
    id: button

    property string iconName
    property int iconSize: 26
    property color iconColor: enabled ? Theme.textOnSurface : Theme.textFaint

    padding: 6
    hoverEnabled: true
    // An icon says nothing to a screen reader: each use names its button.
    // Qt 6.4's buttons do not take a screen reader's Press by themselves.
    Accessible.onPressAction: button.clicked()
    contentItem: Icon {
        name: button.iconName
        size: button.iconSize
        color: button.iconColor
    }
    background: Rectangle {
        implicitWidth: button.iconSize + 2 * button.padding
        implicitHeight: implicitWidth
        width: Math.min(button.width, button.height)
        height: width
        anchors.centerIn: parent
        radius: width / 2
        color: button.pressed ? Theme.hover : (button.hovered ? Theme.hoverLight : "transparent")

        FocusRing {
            shown: button.visualFocus
            radius: width / 2
        }
    }
}
