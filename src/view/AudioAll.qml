import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Ui

// The audio catalogue: the speaker and year selectors over the list of audio
// messages, which can be pulled down to download the list again. A tap plays
// the shown list from the tapped message and opens the now-playing screen.
Rectangle {
    id: page
    objectName: "audioAllPage"
    color: Theme.surface

    // Its tab chosen again: the rows as the table holds them now.
    function readAgain() { audio._fetchAudios() }

    AudioAllState {
        id: audio
        onRedrawn: list.restart()
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        RowLayout {
            Layout.fillWidth: true
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            Layout.leftMargin: Theme.pageMargin
            Layout.rightMargin: Theme.pageMargin
            spacing: 10

            ChoiceSelector {
                objectName: "speakerSelector"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                hint: "传道人"
                model: audio.speakerOptions
                selected: audio.selectedSpeaker
                selectedIndex: audio.selectedSpeakerIndex
                onPicked: index => audio.chooseSpeaker(index)
            }
            ChoiceSelector {
                objectName: "yearSelector"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                hint: "年份"
                model: audio.yearOptions
                selected: audio.selectedYear
                selectedIndex: audio.selectedYearIndex
                onPicked: index => audio.chooseYear(index)
            }
        }

        Connections {
            target: audio
            function onRefreshFinished(succeeded, reason) { pull.finish(succeeded, reason) }
        }

        PullToRefresh {
            id: pull
            Layout.fillWidth: true
            Layout.fillHeight: true
            onRefresh: audio._livestreamDown()
            lastUpdated: audio.storedAt
            emptyLine: audio.emptyListLine

            KeyboardList {
                id: list
                objectName: "audioList"
                Accessible.name: "音频列表"
                model: audio
                lineHeight: 68
                onActivated: position => audio.tap(position)
                reuseItems: true
                ScrollBar.vertical: SlimScrollBar {}
                // Room to scroll the last rows out from under the mini-player.
                footer: Item { width: 1; height: Theme.listFooterHeight }

                delegate: AudioListRow {
                    // Put aside for reuse: no row a screen reader should count.
                    property bool pooled: false
                    ListView.onPooled: pooled = true
                    ListView.onReused: pooled = false
                    Accessible.ignored: pooled
                    width: ListView.view.width
                    last: index === list.count - 1
                    keyboardCurrent: list.isKeyboardCurrent(index)
                    Accessible.selected: index === list.currentPosition
                    onClicked: {
                        list.pointed(index)
                        audio.tap(index)
                    }
                }
            }
        }
    }
}
