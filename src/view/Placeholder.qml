import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Ui

// Stands in for a screen that is not built yet: names the screen and the id
// its route handed over, so navigation can be used and checked end to end.
Rectangle {
    id: page

    property string screenName
    property string routeId
    property string title            // the screen's title bar; none when empty and not pushed
    property bool canGoBack: false   // a pushed page offers the way back

    color: Theme.surface

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TitleBar {
            Layout.fillWidth: true
            visible: page.title !== "" || page.canGoBack
            title: page.title !== "" ? page.title : page.screenName
            canGoBack: page.canGoBack
            onBackClicked: AppRouter.pop()
        }

        Item {
            Layout.fillWidth: true
            Layout.fillHeight: true

            Column {
                anchors.centerIn: parent
                width: Math.min(parent.width - 48, 360)
                spacing: 14

                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    width: 72
                    height: 72
                    radius: 36
                    color: Theme.secondary

                    Icon {
                        anchors.centerIn: parent
                        name: "widgets"
                        size: 32
                        color: Theme.textFaint
                    }
                }

                Label {
                    objectName: "placeholderName"
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    text: page.screenName
                    color: Theme.textOnSurface
                    font.pixelSize: 22
                    font.weight: Font.Bold
                }

                Rectangle {
                    anchors.horizontalCenter: parent.horizontalCenter
                    visible: page.routeId !== ""
                    width: idRow.implicitWidth + 24
                    height: 28
                    radius: 14
                    color: Theme.secondary

                    Row {
                        id: idRow
                        anchors.centerIn: parent
                        spacing: 6

                        Label {
                            text: "id"
                            color: Theme.textMuted
                            font.pixelSize: Theme.smallSize
                        }
                        Label {
                            objectName: "placeholderId"
                            text: page.routeId
                            color: Theme.textOnSurface
                            font.pixelSize: Theme.smallSize
                            font.weight: Font.Bold
                        }
                    }
                }

                Label {
                    width: parent.width
                    horizontalAlignment: Text.AlignHCenter
                    wrapMode: Text.WordWrap
                    text: "This screen is a placeholder until it is built."
                    color: Theme.textMuted
                    font.pixelSize: Theme.smallSize
                }
            }
        }
    }
}
