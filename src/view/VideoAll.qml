import QtQuick
import QtQuick.Controls
import QtQuick.Layouts
import Ostrel.Ui

// The video catalogue: the speaker and year selectors over the video
// messages, as a one-column list in a narrow window and a grid of two or
// three columns in a wider one. Pulling it down downloads the list again; a
// tile opens its message's player.
Rectangle {
    id: page
    objectName: "videoAllPage"
    color: Theme.surface

    // Its tab chosen again: the rows as the table holds them now.
    function readAgain() { videos._fetchVideo() }

    // By the window's width, as the catalogue decides it.
    readonly property int columns: videos.columnsFor(page.Window.width)
    readonly property bool gridLayout: columns > 1

    VideoAllState {
        id: videos
        lines.columns: page.columns
        onRedrawn: list.restart()
    }

    function openAt(position) {
        const id = videos.videoAt(position).id ?? ""
        if (id !== "")
            AppRouter.push("/playVideo/" + id)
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
                model: videos.speakerOptions
                selected: videos.selectedSpeaker
                selectedIndex: videos.selectedSpeakerIndex
                onPicked: index => videos.chooseSpeaker(index)
            }
            ChoiceSelector {
                objectName: "yearSelector"
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                hint: "年份"
                model: videos.yearOptions
                selected: videos.selectedYear
                selectedIndex: videos.selectedYearIndex
                onPicked: index => videos.chooseYear(index)
            }
        }

        Connections {
            target: videos
            function onRefreshFinished(succeeded, reason) { pull.finish(succeeded, reason) }
        }

        PullToRefresh {
            id: pull
            Layout.fillWidth: true
            Layout.fillHeight: true
            onRefresh: videos._videoDown()
            lastUpdated: videos.storedAt
            emptyLine: videos.emptyListLine

            // One delegate per line of tiles, built as lines come into view:
            // a line is as tall as its tallest tile, and its tiles start at
            // the same top.
            KeyboardList {
                id: list
                objectName: "videoList"
                Accessible.name: "视频列表"
                model: videos.lines
                columns: page.columns
                itemCount: videos.count
                // About a 16:9 picture and its text lines, for Page Up/Down.
                lineHeight: width / columns * 9 / 16 + 100 + spacing
                onActivated: position => page.openAt(position)
                itemFor: position => {
                    const line = list.itemAtIndex(Math.floor(position / page.columns))
                    return line ? line.tileAt(position % page.columns) : null
                }
                spacing: page.gridLayout ? 16 : 0
                reuseItems: true
                ScrollBar.vertical: SlimScrollBar {}
                header: Item { width: 1; height: page.gridLayout ? 16 : 0 }
                // The grid's margin, and room to scroll the last tiles out
                // from under the mini-player.
                footer: Item { width: 1; height: Theme.listFooterHeight }

                delegate: Row {
                    id: line
                    required property int index
                    required property var tiles   // the line's records, fewer on a short last line
                    // Put aside for reuse: its tiles are no rows a screen reader should count.
                    property bool pooled: false
                    ListView.onPooled: pooled = true
                    ListView.onReused: pooled = false
                    objectName: "videoLine_" + index
                    x: page.gridLayout ? 16 : 0
                    spacing: 16

                    function tileAt(column) { return tileRepeater.itemAt(column) }

                    Repeater {
                        id: tileRepeater
                        model: page.columns

                        VideoListItem {
                            required property int index
                            readonly property int position: line.index * page.columns + index
                            // By the line's records, not by `visible`, which also turns false
                            // while a player covers the list: emptied tiles would shrink and
                            // the list would not come back where it was.
                            readonly property bool filled: index < line.tiles.length
                            objectName: "videoTile_" + position
                            visible: filled
                            Accessible.ignored: !filled || line.pooled
                            width: page.gridLayout ? (list.width - 32 - 16 * (page.columns - 1)) / page.columns
                                                   : list.width
                            grid: page.gridLayout
                            video: filled ? line.tiles[index] : ({})
                            keyboardCurrent: list.isKeyboardCurrent(position)
                            Accessible.selected: position === list.currentPosition
                            onTapped: {
                                list.pointed(position)
                                page.openAt(position)
                            }
                        }
                    }
                }
            }
        }
    }
}
