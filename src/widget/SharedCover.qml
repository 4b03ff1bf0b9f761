import QtQuick
import Ostrel.Ui

// A cover that takes part in shared-element transitions: when the view
// changes between two pages that each show a SharedCover with the same tag,
// the cover flies from one place to the other (CoverFlight) while both
// places stay empty.
Item {
    id: root

    property string tag
    property string url
    property real radius: 0
    property bool flying: false

    CoverImage {
        anchors.fill: parent
        url: root.url
        radius: root.radius
        visible: !root.flying
    }

    Component.onCompleted: SharedElements.add(root.tag, root)
    Component.onDestruction: SharedElements.remove(root)
}
