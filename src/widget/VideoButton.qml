import QtQuick
import Ostrel.Ui

// A round icon button of the video controls, white on the picture.
Item {
    id: button
    property string icon
    signal clicked()

    width: 40
    height: 40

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
        onClicked: button.clicked()
    }
}
