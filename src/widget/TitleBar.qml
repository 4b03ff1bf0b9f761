import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Ui

// A screen's title bar: the title centred, an optional back button at the
// start, and whatever the screen puts beneath the title (tabs) within the bar.
Rectangle {
    id: bar

    property string title
    property bool canGoBack: false
    default property alias below: belowTitle.data

    signal backClicked()

    implicitHeight: Theme.titleBarHeight + belowTitle.implicitHeight
    color: Theme.surface

    Item {
        id: titleRow
        width: parent.width
        height: Theme.titleBarHeight

        IconButton {
            objectName: "backButton"
            Accessible.name: "返回"
            visible: bar.canGoBack
            anchors.left: parent.left
            anchors.leftMargin: 4
            anchors.verticalCenter: parent.verticalCenter
            iconName: "arrow_back"
            iconSize: 24
            onClicked: bar.backClicked()
        }

        Label {
            objectName: "titleText"
            anchors.centerIn: parent
            width: Math.min(implicitWidth, parent.width - 112)
            text: bar.title
            elide: Text.ElideRight
            color: Theme.textOnSurface
            font.pixelSize: Theme.titleSize
            font.weight: Font.Bold
        }
    }

    Item {
        id: belowTitle
        anchors.top: titleRow.bottom
        width: parent.width
        height: implicitHeight
        implicitHeight: childrenRect.height
    }
}
