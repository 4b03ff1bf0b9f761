import QtQuick
import QtQuick.Controls
import Qt5Compat.GraphicalEffects

// The baseline of the start-up benchmark: a window of the app's size with the
// same kinds of things on it (controls, a list of 50 rows with text and
// pictures, a blur), and nothing of libmpv or SQLite behind it.
ApplicationWindow {
    width: 1000
    height: 720
    visible: true
    title: "bare window"

    header: ToolBar {
        Label {
            anchors.centerIn: parent
            text: "Bare window"
            font.pixelSize: 18
        }
    }

    ListView {
        id: list
        anchors.fill: parent
        model: 50
        ScrollBar.vertical: ScrollBar {}
        delegate: ItemDelegate {
            required property int index
            width: ListView.view.width
            height: 64
            Image {
                id: picture
                x: 12
                anchors.verticalCenter: parent.verticalCenter
                width: 48
                height: 48
                source: "qrc:/Bench/Bare/cover.jpg"
                fillMode: Image.PreserveAspectCrop
            }
            Column {
                anchors.left: picture.right
                anchors.leftMargin: 12
                anchors.verticalCenter: parent.verticalCenter
                Label { text: "Message " + (index + 1); font.pixelSize: 15 }
                Label { text: "Speaker " + (index % 4 + 1) + " · " + (2020 + index % 4); opacity: 0.7 }
            }
        }
    }

    // A bar over the list's bottom that blurs what lies behind it.
    Item {
        anchors.left: parent.left
        anchors.right: parent.right
        anchors.bottom: parent.bottom
        height: 64
        ShaderEffectSource {
            id: behind
            visible: false
            live: true
            sourceItem: list
            sourceRect: Qt.rect(0, list.height - 64, list.width, 64)
        }
        GaussianBlur {
            anchors.fill: parent
            source: behind
            deviation: 8
            radius: 20
            samples: 41
        }
        Rectangle {
            anchors.fill: parent
            color: Qt.rgba(1, 1, 1, 0.72)
        }
    }
}
