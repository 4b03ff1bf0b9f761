import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// One audio message of the catalogue: round cover, title, subtitle, and the
// playing mark while the player holds this message. Kept light: a list of
// many thousand rows builds one of these for every row that scrolls into view.
Item {
    id: row

    required property int index
    required property string title
    required property string subtitle
    required property string thumbnail
    required property bool isCurrent
    property bool last: false
    property bool keyboardCurrent: false   // the list's current row while the keyboard is in the list

    signal clicked()

    objectName: "audioRow_" + index
    implicitHeight: 68
    Accessible.role: Accessible.ListItem
    Accessible.name: title
    Accessible.description: subtitle
    Accessible.selectable: true
    Accessible.onPressAction: row.clicked()

    Rectangle {
        anchors.fill: parent
        color: area.pressed ? Theme.hover : (area.containsMouse ? Theme.hoverLight : "transparent")
    }

    MouseArea {
        id: area
        anchors.fill: parent
        hoverEnabled: true
        onClicked: row.clicked()
    }

    CoverImage {
        id: cover
        x: Theme.pageMargin
        anchors.verticalCenter: parent.verticalCenter
        width: Theme.rowCoverSize
        height: Theme.rowCoverSize
        radius: Theme.rowCoverSize / 2
        url: row.thumbnail
    }

    Column {
        anchors.left: cover.right
        anchors.leftMargin: Theme.rowCoverGap
        anchors.right: mark.left
        anchors.rightMargin: 12
        anchors.verticalCenter: parent.verticalCenter
        spacing: 3

        Label {
            objectName: "rowTitle"
            Accessible.ignored: true   // its control says it
            width: parent.width
            text: row.title
            elide: Text.ElideRight
            maximumLineCount: 1
            color: row.isCurrent ? Theme.primary : Theme.textOnSurface
            font.pixelSize: Theme.bodySize
            font.weight: Font.DemiBold
        }
        Label {
            objectName: "rowSubtitle"
            Accessible.ignored: true   // its control says it
            width: parent.width
            text: row.subtitle
            elide: Text.ElideRight
            maximumLineCount: 1
            color: Theme.textMuted
            font.pixelSize: Theme.smallSize
        }
    }

    // Built only on the row of the player's current item.
    Loader {
        id: mark
        anchors.right: parent.right
        anchors.rightMargin: 16
        anchors.verticalCenter: parent.verticalCenter
        width: 18
        height: 18
        active: row.isCurrent
        sourceComponent: LevelMeter {
            objectName: "playingMark"
            active: PageManager.isPlaying
            clock: PageManager.progress.current
        }
    }

    Rectangle {
        visible: !row.last
        x: 74
        y: row.height - height
        width: row.width - x
        height: 1
        color: Theme.outline
    }

    FocusRing {
        shown: row.keyboardCurrent
        spread: -Theme.focusRingWidth
    }
}
