import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Ui

// The home shell at the bottom of the navigation stack: the section area
// (live streams, or the video and audio section) over the bottom navigation.
// A focus scope: back from a pushed page, the keyboard is where it was.
FocusScope {
    id: home
    objectName: "homePage"
    // The window's keys start here: the audio keys work before any click.
    focus: true

    Rectangle {
        anchors.fill: parent
        color: Theme.surface
    }

    HomePageState { id: homeState }

    // Keys no focused item used: Space and the media keys drive the audio.
    Keys.onPressed: event => event.accepted = AudioKeys.handle(event.key, event.modifiers, home)

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        Item {
            id: sectionArea
            objectName: "sectionArea"
            Layout.fillWidth: true
            Layout.fillHeight: true
            clip: true

            // Switched only by the navigation bar: it has no drag or swipe.
            StackLayout {
                id: sections
                anchors.fill: parent
                currentIndex: homeState.controller.index
                onCurrentIndexChanged: homeState._onItemPage(currentIndex)

                // Built anew each time the live section is chosen.
                Loader {
                    active: sections.currentIndex === 0
                    sourceComponent: Livestream {}
                }

                // Built when first shown, then kept with its tabs while hidden.
                Loader {
                    active: homeState.videosRetained
                    sourceComponent: Videos {}
                }
            }

            // The mini-player bar lies here, over the bottom edge of whichever
            // section shows; it takes no room from the sections.
            Item {
                id: miniPlayerSlot
                objectName: "miniPlayerSlot"
                z: 1
                anchors.left: parent.left
                anchors.right: parent.right
                anchors.bottom: parent.bottom
                height: childrenRect.height

                // The slot's place in the section area is the bar's place
                // over the sections, which fill that area.
                MiniPlayer {
                    width: parent.width
                    backdrop: sections
                    backdropOrigin: Qt.point(miniPlayerSlot.x, miniPlayerSlot.y)
                }
            }
        }

        NavigationBar {
            objectName: "navigationBar"
            Layout.fillWidth: true
            currentIndex: homeState.selectedIndex
            items: [
                { key: "live", label: "直播", icon: "live_tv" },
                { key: "videos", label: "视频", icon: "ondemand_video" }
            ]
            onTapped: index => homeState._onItemTapped(index)
        }
    }
}
