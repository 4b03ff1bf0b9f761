import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// Wraps a list or grid so that pulling it down past its top and letting go
// refreshes it: put the ListView or GridView inside, handle `refresh` and call
// `finish(succeeded, reason)` when the refresh has ended. It can be pulled even when
// its content is shorter than the view.
Item {
    id: root

    default property Flickable flickable
    readonly property alias refreshState: pullState
    // When the list was stored (invalid while unknown).
    property date lastUpdated
    // What the list says while it has no rows because its download failed
    // (empty: nothing).
    property string emptyLine

    signal refresh()

    function finish(succeeded, reason) { pullState.finishRefresh(succeeded, reason || "") }

    clip: true

    onFlickableChanged: {
        if (!flickable)
            return
        flickable.parent = root
        flickable.anchors.fill = root
        flickable.boundsBehavior = Flickable.DragOverBounds
        flickable.flickableDirection = Flickable.VerticalFlick
        flickable.transform = [contentShift]
    }

    Translate {
        id: contentShift
        y: pullState.contentShift
    }

    PullToRefreshState {
        id: pullState
        // How far the content is pulled down past its top right now.
        pullDistance: root.flickable ? Math.max(0, -root.flickable.verticalOvershoot) : 0
        lastUpdated: root.lastUpdated
        onRefreshRequested: root.refresh()
        onPhaseChanged: {
            if (phase === PullToRefreshState.Refreshing)
                collapse.stop()
            else if (phase === PullToRefreshState.Succeeded || phase === PullToRefreshState.Failed) {
                outcome.duration = outcomeShown
                collapse.restart()
            }
        }
    }

    Connections {
        target: root.flickable
        function onDraggingChanged() {
            if (!root.flickable.dragging)
                pullState.release()
        }
    }

    // Shows the outcome for a moment, then folds the header away.
    SequentialAnimation {
        id: collapse
        PauseAnimation { id: outcome }
        NumberAnimation { target: pullState; property: "held"; to: 0; duration: Theme.refreshFold; easing.type: Easing.OutCubic }
        ScriptAction { script: pullState.settle() }
    }

    // Over the empty list, moving down with the pull.
    Column {
        objectName: "emptyListNote"
        visible: root.emptyLine !== ""
        x: (root.width - width) / 2
        y: root.height / 3 + pullState.shift
        width: Math.min(root.width - 2 * Theme.pageMargin, 480)
        spacing: 6

        Label {
            objectName: "emptyListLine"
            width: parent.width
            text: root.emptyLine
            horizontalAlignment: Text.AlignHCenter
            wrapMode: Text.Wrap
            color: Theme.textOnSurface
            font.pixelSize: Theme.bodySize
        }
        // A hint for the pointer's gesture: nothing a screen reader can do.
        Label {
            width: parent.width
            text: "下拉即可重试"
            Accessible.ignored: true
            horizontalAlignment: Text.AlignHCenter
            color: Theme.textMuted
            font.pixelSize: Theme.smallSize
        }
    }

    Item {
        id: header
        objectName: "refreshHeader"
        width: root.width
        height: pullState.headerHeight
        y: pullState.shift - height
        visible: pullState.shift > 0
        opacity: Math.min(1, pullState.shift / 40)

        Row {
            anchors.centerIn: parent
            spacing: 14

            Item {
                width: 28
                height: 28
                anchors.verticalCenter: parent.verticalCenter

                Icon {
                    anchors.centerIn: parent
                    visible: pullState.phase === PullToRefreshState.Pulling
                             || pullState.phase === PullToRefreshState.ReleaseReady
                    name: "arrow_downward"
                    color: Theme.textMuted
                    rotation: pullState.phase === PullToRefreshState.ReleaseReady ? 180 : 0
                    Behavior on rotation { NumberAnimation { duration: Theme.quickFade } }
                }
                BusyIndicator {
                    anchors.fill: parent
                    visible: running
                    running: pullState.phase === PullToRefreshState.Refreshing
                }
                Icon {
                    anchors.centerIn: parent
                    visible: pullState.phase === PullToRefreshState.Succeeded
                    name: "done"
                    color: Theme.primary
                }
                Icon {
                    anchors.centerIn: parent
                    visible: pullState.phase === PullToRefreshState.Failed
                    name: "error_outline"
                    color: Theme.textMuted
                }
            }

            // Shown while the pointer pulls: a screen reader is not told.
            Column {
                anchors.verticalCenter: parent.verticalCenter
                spacing: 2

                Label {
                    objectName: "refreshStatus"
                    Accessible.ignored: true
                    text: pullState.statusText
                    color: Theme.textOnSurface
                    font.pixelSize: Theme.smallSize + 1
                    font.weight: Font.Bold
                }
                Label {
                    objectName: "refreshReason"
                    Accessible.ignored: true
                    visible: text !== ""
                    text: pullState.reasonText
                    color: Theme.textOnSurface
                    font.pixelSize: Theme.captionSize
                }
                Label {
                    objectName: "refreshUpdated"
                    Accessible.ignored: true
                    text: pullState.lastUpdatedText
                    color: Theme.textMuted
                    font.pixelSize: Theme.captionSize
                }
            }
        }
    }
}
