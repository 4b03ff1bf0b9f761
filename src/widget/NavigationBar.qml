import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// The bottom navigation: items of { key, label, icon }, the one at
// currentIndex selected. Each item keeps its icon whether selected or not.
Rectangle {
    id: bar

    property var items: []
    property int currentIndex: 0

    signal tapped(int index)

    implicitHeight: 68
    color: Theme.bar

    Rectangle {
        width: parent.width
        height: 1
        color: Theme.outline
    }

    Announcer { id: announcer }

    Row {
        anchors.horizontalCenter: parent.horizontalCenter
        height: parent.height
        Accessible.role: Accessible.PageTabList
        Accessible.name: "导航"

        Repeater {
            model: bar.items

            // Page tabs of the sections, as TabStrip's tabs.
            delegate: TabButton {
                id: item
                required property int index
                required property var modelData
                readonly property bool selected: index === bar.currentIndex

                objectName: "nav_" + modelData.key
                text: modelData.label
                checkable: false
                Accessible.name: modelData.label
                Accessible.selectable: true
                Accessible.selected: selected
                // Orca 43 says neither a page tab's selected state nor its
                // change: the description tells which one is current, and
                // the tab chosen from the keyboard says that it now is.
                Accessible.description: selected ? "当前" : ""
                onSelectedChanged: if (selected && activeFocus) announcer.say(modelData.label + "，当前")
                Accessible.onPressAction: item.clicked()
                width: Math.min(bar.width / Math.max(1, bar.items.length), 180)
                height: bar.height
                hoverEnabled: true
                onClicked: bar.tapped(index)

                contentItem: Item {
                    Column {
                        anchors.centerIn: parent
                        spacing: 4

                        Rectangle {
                            anchors.horizontalCenter: parent.horizontalCenter
                            width: Theme.navPillWidth
                            height: 30
                            radius: 15
                            color: item.selected ? Theme.primarySoft : Theme.shade(item.pressed, item.hovered)
                            Behavior on color { ColorAnimation { duration: Theme.quickFade } }

                            FocusRing {
                                shown: item.visualFocus
                                spread: 3
                                radius: parent.radius + spread
                            }

                            Icon {
                                anchors.centerIn: parent
                                name: item.modelData.icon
                                color: item.selected ? Theme.primary : Theme.textMuted
                            }
                        }

                        Label {
                            anchors.horizontalCenter: parent.horizontalCenter
                            text: item.modelData.label
                            Accessible.ignored: true   // its control says it
                            color: item.selected ? Theme.primary : Theme.textMuted
                            font.pixelSize: Theme.captionSize
                            font.weight: item.selected ? Font.Bold : Font.Normal
                        }
                    }
                }
                background: null
            }
        }
    }
}
