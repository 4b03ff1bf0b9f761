import QtQuick
import Ostrel.Ui

// A shared cover on its way from `from` to `to` (two SharedCovers), drawn in
// the window's overlay so that neither page's fade touches it. It follows
// `to` while that is still being laid out, then shows both places again and
// removes itself.
Item {
    id: flight

    property Item from
    property Item to
    property real progress: 0
    property rect fromRect
    property rect toRect
    property real fromRadius
    property real toRadius

    objectName: "coverFlight"
    z: 1000
    x: fromRect.x + (toRect.x - fromRect.x) * progress
    y: fromRect.y + (toRect.y - fromRect.y) * progress
    width: fromRect.width + (toRect.width - fromRect.width) * progress
    height: fromRect.height + (toRect.height - fromRect.height) * progress

    function follow() {
        if (flight.to && flight.parent)
            flight.toRect = flight.to.mapToItem(flight.parent, 0, 0, flight.to.width, flight.to.height)
    }

    function land() {
        if (flight.from)
            flight.from.flying = false
        if (flight.to)
            flight.to.flying = false
        flight.destroy()
    }

    CoverImage {
        id: cover
        anchors.fill: parent
        radius: flight.fromRadius + (flight.toRadius - flight.fromRadius) * flight.progress
    }

    NumberAnimation {
        id: motion
        target: flight
        property: "progress"
        from: 0
        to: 1
        duration: Theme.fold
        easing.type: Easing.InOutCubic
        onFinished: flight.land()
    }

    onProgressChanged: follow()

    Component.onCompleted: {
        fromRect = from.mapToItem(parent, 0, 0, from.width, from.height)
        fromRadius = from.radius
        toRadius = to.radius
        cover.url = to.url
        follow()
        from.flying = true
        to.flying = true
        motion.start()
    }
}
