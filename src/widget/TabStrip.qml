import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// Top tabs packed from the start edge, each as wide as its label, with an
// indicator as wide as the selected label and no divider under the strip.
// Scrolls sideways when the tabs do not fit.
Flickable {
    id: strip

    property var labels: []
    property int currentIndex: 0
    property alias accessibleName: tabs.accessibleName

    signal tapped(int index)

    implicitHeight: 40
    contentWidth: tabs.width
    contentHeight: height
    flickableDirection: Flickable.HorizontalFlick
    boundsBehavior: Flickable.StopAtBounds
    interactive: contentWidth > width
    clip: true

    Row {
        id: tabs
        property string accessibleName
        height: strip.height
        Accessible.role: Accessible.PageTabList
        Accessible.name: accessibleName
        // The first label starts at the page margin.
        leftPadding: Theme.pageMargin - 14
        rightPadding: Theme.pageMargin - 14

        Repeater {
            id: repeater
            model: strip.labels

            // A TabButton for its accessible role, a page tab (the role set on
            // another control gives way to the control's own); never checked:
            // `selected` follows the owner's index.
            delegate: TabButton {
                id: tab
                required property int index
                required property string modelData
                readonly property bool selected: index === strip.currentIndex
                readonly property real labelWidth: label.implicitWidth

                objectName: "tab_" + index
                text: modelData
                checkable: false
                Accessible.name: modelData
                Accessible.selectable: true
                Accessible.selected: selected
                // Orca 43 says neither a page tab's selected state nor its
                // change: the description tells which one is current, and
                // the tab chosen from the keyboard says that it now is.
                Accessible.description: selected ? "当前" : ""
                onSelectedChanged: if (selected && activeFocus) announcer.say(modelData + "，当前")
                Accessible.onPressAction: tab.clicked()
                height: tabs.height
                leftPadding: 14
                rightPadding: 14
                hoverEnabled: true
                onClicked: strip.tapped(index)

                contentItem: Label {
                    id: label
                    text: tab.modelData
                    Accessible.ignored: true   // its control says it
                    color: tab.selected ? Theme.primary : Theme.textMuted
                    font.pixelSize: Theme.bodySize
                    font.weight: tab.selected ? Font.Bold : Font.Normal
                    verticalAlignment: Text.AlignVCenter
                    Behavior on color { ColorAnimation { duration: Theme.quickFade } }
                }
                background: Rectangle {
                    anchors.fill: parent
                    anchors.topMargin: 6
                    anchors.bottomMargin: 6
                    radius: 8
                    color: tab.pressed ? Theme.hover : (tab.hovered ? Theme.hoverLight : "transparent")

                    FocusRing {
                        shown: tab.visualFocus
                        radius: parent.radius
                    }
                }
            }
        }
    }

    Announcer { id: announcer }

    Rectangle {
        id: indicator
        readonly property Item tab: repeater.count > strip.currentIndex ? repeater.itemAt(strip.currentIndex) : null

        visible: tab !== null
        x: tab ? tab.x + tab.leftPadding : 0
        width: tab ? tab.labelWidth : 0
        y: strip.height - height
        height: 3
        radius: 1.5
        color: Theme.primary
        Behavior on x { NumberAnimation { duration: Theme.slide; easing.type: Easing.OutCubic } }
        Behavior on width { NumberAnimation { duration: Theme.slide; easing.type: Easing.OutCubic } }
    }
}
