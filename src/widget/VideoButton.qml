import QtQuick
import Ostrel.Ui

// A round icon button of the video controls, white on the picture. Tab
// reaches it; Space and Enter press it as a click does.
Item {
    id: button
    property string icon
    property string name   // what a screen reader says
    // A toggle is a check box to a screen reader, with `checked` as its state:
    // Qt 6.4 tells a checked change with its state, a name change without it.
    property bool toggle: false
    property bool checked: false
    signal clicked()

    width: 40
    height: 40
    activeFocusOnTab: true
    Accessible.role: toggle ? Accessible.CheckBox : Accessible.Button
    Accessible.name: name
    Accessible.checkable: toggle
    Accessible.checked: toggle && checked
    Accessible.onPressAction: button.clicked()
    Accessible.onToggleAction: button.clicked()
    Keys.onPressed: event => {
        if (ListKeys.activates(event.key, event.modifiers)) {
            event.accepted = true
            focusMark.keysUsed()
            button.clicked()
        }
    }

    KeyboardFocus {
        id: focusMark
        target: button
    }

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "white"
        opacity: area.containsMouse ? 0.15 : 0
    }
    Icon {
        anchors.centerIn: parent
        name: button.icon
        size: 26
        color: "white"
    }
    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: {
            focusMark.pointerUsed()
            button.clicked()
        }
    }
    FocusRing {
        shown: focusMark.visualFocus
        radius: width / 2
    }
}
