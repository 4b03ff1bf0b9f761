import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects
import Ostrel.Ui

// A picture from an http or https URL, through the engine's disk cache. Shows
// `placeholder` while it loads and `errorView` when it cannot be loaded; any
// other URL (empty, file, qrc, ...) is not fetched and shows `errorView`.
Item {
    id: root

    property string url
    property int fillMode: Image.PreserveAspectCrop
    property real radius: 0
    // Decode at the size it is drawn (unset: the picture's own size).
    property alias sourceSize: image.sourceSize
    property Component placeholder: defaultPlaceholder
    property Component errorView: defaultError

    readonly property url source: NetworkImages.fetchableUrl(root.url)
    readonly property bool ready: image.status === Image.Ready
    readonly property bool failed: root.source.toString() === "" || image.status === Image.Error

    implicitWidth: image.implicitWidth
    implicitHeight: image.implicitHeight

    // The software scene graph draws no shader effects, and a layer whose
    // effect is not drawn shows nothing: there the corners stay square.
    layer.enabled: root.radius > 0 && GraphicsChoice.effects
    layer.effect: OpacityMask { maskSource: mask }

    Rectangle {
        id: mask
        width: root.width
        height: root.height
        radius: root.radius
        visible: false
    }

    Image {
        id: image
        anchors.fill: parent
        source: root.source
        asynchronous: true
        cache: true
        smooth: true
        mipmap: true
        fillMode: root.fillMode
        visible: status === Image.Ready
    }

    Loader {
        anchors.fill: parent
        active: !root.ready && !root.failed
        sourceComponent: root.placeholder
    }

    Loader {
        anchors.fill: parent
        active: root.failed
        sourceComponent: root.errorView
    }

    Component {
        id: defaultPlaceholder
        Rectangle {
            color: Theme.imageGround
            BusyIndicator {
                anchors.centerIn: parent
                width: Math.min(36, parent.width / 2)
                height: width
                running: true
            }
        }
    }

    Component {
        id: defaultError
        Rectangle {
            color: Theme.imageGround
            Icon {
                anchors.centerIn: parent
                name: "broken_image"
                size: Math.max(16, Math.min(40, parent.width / 3))
                color: Theme.imageMissing
            }
        }
    }
}
