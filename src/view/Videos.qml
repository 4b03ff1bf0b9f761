import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Ui

// The video and audio section: the title bar "视频" with the tabs "视频" and
// "音频", and under it the catalogue of the selected tab.
Rectangle {
    id: section
    objectName: "videosPage"
    color: Theme.surface

    VideosState {
        id: videosState
        onTabShownAgain: index => (index === 0 ? videoTab : audioTab).item.readAgain()
    }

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
                accessibleName: "视频和音频"
                currentIndex: videosState.tabController.index
                onTapped: index => videosState.selectTab(index)
            }
        }

        // Tapping a tab is the only way to switch; each catalogue is built
        // when its tab is first chosen and kept, with its choices, while the
        // other shows.
        StackLayout {
            Layout.fillWidth: true
            Layout.fillHeight: true
            currentIndex: videosState.tabController.index

            Loader {
                id: videoTab
                sourceComponent: VideoAll {}
            }
            Loader {
                id: audioTab
                active: videosState.audioRetained
                sourceComponent: AudioAll {}
            }
        }
    }
}
