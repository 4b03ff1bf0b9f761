import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Ui

// The video and audio section: the title bar "视频" with the tabs "视频" and
// "音频", and under it the catalogue of the selected tab only.
Rectangle {
    id: section
    objectName: "videosPage"
    color: Theme.surface

    VideosState { id: videosState }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        TitleBar {
            Layout.fillWidth: true
            title: "视频"

            TabStrip {
                objectName: "videosTabs"
                width: parent.width
                labels: ["视频", "音频"]
                currentIndex: videosState.tabController.index
                onTapped: index => videosState.selectTab(index)
            }
        }

        // Tapping a tab is the only way to switch; the catalogue of the other
        // tab is dropped and built again when its tab is chosen.
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: videosState.tabController.index

            Loader {
                active: videosState.tabController.index === 0
                sourceComponent: VideoAll {}
            }
            Loader {
                active: videosState.tabController.index === 1
                sourceComponent: AudioAll {}
            }
        }
    }
}
