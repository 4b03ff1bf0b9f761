import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material
import Qt5Compat.GraphicalEffects
import Ostrel.Ui

// One video message: the thumbnail at its own aspect ratio, the title (two
// lines at most), "number  speaker" and the attribution. As a card in the
// one-column list (margins, surface, shadow) or flat in the grid. The whole
// tile is one tap target and opens the message's player.
Item {
    id: tile

    // The record as VideoAllState.videoAt gives it; empty while none.
    property var video: ({})
    property bool grid: false
    property bool keyboardCurrent: false   // the list's current tile while the keyboard is in the list

    signal tapped()

    readonly property string videoId: video.id ?? ""
    readonly property int margin: grid ? 0 : 16

    implicitHeight: card.height + (grid ? 0 : 16)

    // A tile the list reuses for another record may keep the layout of the
    // one before (a line shown or hidden while the list had the tile put
    // aside): laid out again once its lines have followed the new record,
    // the tile is as tall as what it shows, and the list does not move when
    // it next lays out.
    // A timer of the tile's own, not Qt.callLater: the list may destroy the
    // tile before a queued call runs, and the call then reads its lines.
    onVideoChanged: relayoutSoon.restart()
    Timer {
        id: relayoutSoon
        interval: 0
        onTriggered: {
            texts.forceLayout()
            body.forceLayout()
        }
    }
    Accessible.role: Accessible.ListItem
    Accessible.name: video.title ?? ""
    Accessible.description: [video.numberAndSpeakerShown ? video.numberAndSpeaker : "",
                             video.attributionShown ? video.attribution : ""].filter(t => t).join("，")
    Accessible.selectable: true
    Accessible.onPressAction: tile.tapped()

    Rectangle {
        id: card
        objectName: "videoCard"
        x: tile.margin
        y: tile.grid ? 0 : 8
        width: tile.width - 2 * tile.margin
        height: body.height + (tile.grid ? 0 : 12)
        radius: 12
        color: tile.grid ? "transparent" : Theme.surface
        // Without shader effects (software drawing) a hairline stands in for
        // the shadow.
        readonly property bool shadowed: GraphicsChoice.effects
        border.width: !tile.grid && !shadowed ? 1 : 0
        border.color: Theme.outline

        layer.enabled: !tile.grid && shadowed
        layer.effect: DropShadow {
            objectName: "videoShadow"
            verticalOffset: 4
            radius: Theme.tileShadowRadius
            samples: Theme.tileShadowSamples
            color: Theme.tileShadow
            transparentBorder: true
        }

        Column {
            id: body
            width: parent.width

            Item {
                id: picture
                width: parent.width
                // The picture's own shape once it is known; 16:9 until then.
                height: Math.round(width * (thumbnail.ready && thumbnail.implicitWidth > 0
                                            ? thumbnail.implicitHeight / thumbnail.implicitWidth : 9 / 16))

                Rectangle {
                    anchors.fill: parent
                    radius: 8
                    color: tile.Material.theme === Material.Dark ? Theme.imageGroundDark : Theme.imageGround
                }

                NetworkImage {
                    id: thumbnail
                    objectName: "videoThumbnail"
                    anchors.fill: parent
                    radius: 8
                    url: tile.video.thumbnail ?? ""
                    // In steps of 128 px, so resizing the window decodes again only now and then.
                    sourceSize.width: Math.max(128, Math.ceil(picture.width / 128) * 128)
                    placeholder: Item {
                        BusyIndicator {
                            objectName: "thumbnailLoading"
                            running: true
                            anchors.centerIn: parent
                            width: 36
                            height: 36
                        }
                    }
                    errorView: Item {
                        Icon {
                            objectName: "thumbnailError"
                            anchors.centerIn: parent
                            name: "error_outline"
                            size: 36
                            color: Theme.imageMissing
                        }
                    }
                }
            }

            Column {
                id: texts
                x: 15
                width: parent.width - 15 - 3
                topPadding: 12
                spacing: 4

                Label {
                    objectName: "videoTitle"
                    Accessible.ignored: true   // its control says it
                    width: parent.width
                    text: tile.video.title ?? ""
                    wrapMode: Text.Wrap
                    maximumLineCount: 2
                    elide: Text.ElideRight
                    color: Theme.textOnSurface
                    font.pixelSize: 16
                    font.weight: Font.Bold
                }
                Label {
                    objectName: "videoNumberSpeaker"
                    Accessible.ignored: true   // its control says it
                    width: parent.width
                    visible: tile.video.numberAndSpeakerShown ?? false
                    text: tile.video.numberAndSpeaker ?? ""
                    elide: Text.ElideRight
                    color: Theme.textOnSurface
                    opacity: 0.7
                    font.pixelSize: 14
                }
                Label {
                    objectName: "videoAttribution"
                    Accessible.ignored: true   // its control says it
                    width: parent.width
                    visible: tile.video.attributionShown ?? false
                    text: tile.video.attribution ?? ""
                    elide: Text.ElideRight
                    color: Theme.textOnSurface
                    opacity: 0.6
                    font.pixelSize: 13
                }
            }
        }

        // The press highlight follows the rounded corners.
        Rectangle {
            anchors.fill: parent
            radius: 12
            color: Theme.shade(area.pressed, area.containsMouse)
        }

        MouseArea {
            id: area
            objectName: "videoTapArea"
            anchors.fill: parent
            hoverEnabled: true
            cursorShape: Qt.PointingHandCursor
            onClicked: tile.tapped()
        }

        FocusRing {
            shown: tile.keyboardCurrent
            spread: tile.grid ? 4 : -Theme.focusRingWidth
            radius: parent.radius + spread
        }
    }
}
