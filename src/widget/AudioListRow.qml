import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Ui

// One audio message of the catalogue: round cover, title, subtitle, and the
// playing mark while the player holds this message.
ItemDelegate {
    id: row

    required property int index
    required property string title
    required property string subtitle
    required property string thumbnail
    required property bool isCurrent
    property bool last: false

    objectName: "audioRow_" + index
    implicitHeight: 68
    leftPadding: 16
    rightPadding: 16

    contentItem: RowLayout {
        spacing: 14

        CoverImage {
            Layout.preferredWidth: 44
            Layout.preferredHeight: 44
            radius: 22
            url: row.thumbnail
        }

        ColumnLayout {
            Layout.fillWidth: true
            spacing: 3

            Label {
                objectName: "rowTitle"
                Layout.fillWidth: true
                text: row.title
                elide: Text.ElideRight
                maximumLineCount: 1
                color: row.isCurrent ? Theme.primary : Theme.textOnSurface
                font.pixelSize: Theme.bodySize
                font.weight: Font.DemiBold
            }
            Label {
                objectName: "rowSubtitle"
                Layout.fillWidth: true
                text: row.subtitle
                elide: Text.ElideRight
                maximumLineCount: 1
                color: Theme.textMuted
                font.pixelSize: Theme.smallSize
            }
        }

        // Built only on the row of the player's current item.
        Loader {
            Layout.preferredWidth: 18
            Layout.preferredHeight: 18
            active: row.isCurrent
            sourceComponent: LevelMeter {
                objectName: "playingMark"
                active: PageManager.isPlaying
            }
        }
    }

    Rectangle {
        visible: !row.last
        x: row.leftPadding + 58
        y: row.height - height
        width: row.width - x
        height: 1
        color: Theme.outline
    }
}
