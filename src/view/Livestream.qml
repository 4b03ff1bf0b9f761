import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Ui

// The live streams: the title bar "直播" over the list of streams by title,
// which can be pulled down to download the list again. A tap opens the
// stream's player.
Rectangle {
    id: page
    objectName: "livestreamPage"
    color: Theme.surface

    LivestreamState { id: live }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TitleBar {
            Layout.fillWidth: true
            title: "直播"
        }

        Connections {
            target: live
            function onRefreshFinished(succeeded, reason) { pull.finish(succeeded, reason) }
        }

        PullToRefresh {
            id: pull
            Layout.fillWidth: true
            Layout.fillHeight: true
            onRefresh: live._livestreamDown()
            lastUpdated: live.storedAt
            emptyLine: live.emptyListLine

            KeyboardList {
                id: list
                objectName: "livestreamList"
                Accessible.name: "直播列表"
                model: live
                onActivated: position => live.tap(position)
                ScrollBar.vertical: SlimScrollBar {}
                // Room to scroll the last entries out from under the mini-player.
                footer: Item { width: 1; height: Theme.listFooterHeight }

                delegate: Item {
                    id: entry
                    required property int index
                    required property string title
                    objectName: "liveEntry_" + index
                    width: ListView.view.width
                    height: Theme.titleBarHeight
                    Accessible.role: Accessible.ListItem
                    Accessible.name: entry.title
                    Accessible.selectable: true
                    Accessible.selected: entry.index === list.currentPosition
                    Accessible.onPressAction: live.tap(entry.index)

                    Rectangle {
                        anchors.fill: parent
                        color: Theme.shade(area.pressed, area.containsMouse)
                    }

                    Label {
                        objectName: "liveTitle"
                        Accessible.ignored: true   // its control says it
                        anchors.left: parent.left
                        anchors.right: parent.right
                        anchors.leftMargin: Theme.pageMargin
                        anchors.rightMargin: Theme.pageMargin
                        anchors.verticalCenter: parent.verticalCenter
                        text: entry.title
                        elide: Text.ElideRight
                        maximumLineCount: 1
                        color: Theme.textOnSurface
                        font.pixelSize: Theme.bodySize
                    }

                    MouseArea {
                        id: area
                        anchors.fill: parent
                        hoverEnabled: true
                        cursorShape: Qt.PointingHandCursor
                        onClicked: {
                            list.pointed(entry.index)
                            live.tap(entry.index)
                        }
                    }

                    // Between neighbours only, on the entry's last half pixel:
                    // it takes no height of its own.
                    Rectangle {
                        objectName: "liveDivider"
                        visible: entry.index < list.count - 1
                        x: 16
                        y: entry.height - height
                        width: entry.width - 2 * x
                        height: 0.5
                        antialiasing: true
                        color: Theme.divider
                    }

                    FocusRing {
                        shown: list.isKeyboardCurrent(entry.index)
                        spread: -Theme.focusRingWidth
                    }
                }
            }
        }
    }
}
