import QtQuick
import QtQuick.Controls
import Ostrel.Ui

// The root of the window: title, theme, locale, and the navigation stack that
// draws what AppRouter holds. The home shell is its bottom page for the whole run.
ApplicationWindow {
    id: app

    width: 1000
    height: 720
    minimumWidth: 360
    minimumHeight: 480
    visible: true
    title: "Ostrel直播"
    color: Theme.surface
    locale: Qt.locale("en_US")
    font.family: Theme.fontFamily
    font.pixelSize: Theme.bodySize

    EnterActivates { window: app }

    Component.onCompleted: Qt.application.displayName = title

    // Screens that routes build; later screens take their places here.
    readonly property var routeScreens: ({
        "PlayStream": playStreamRoute,
        "PlayVideo": playVideoRoute,
        "MainPlayerPlaying": mainPlayerPlayingRoute
    })

    Component {
        id: mainPlayerPlayingRoute
        MainPlayerPlaying {}
    }

    Component {
        id: playVideoRoute
        PlayVideo {}
    }

    Component {
        id: playStreamRoute
        PlayStream {}
    }

    StackView {
        id: stack
        objectName: "navigationStack"
        anchors.fill: parent
        // The keyboard goes to the page on top from the start.
        focus: true
        initialItem: HomePage {}

        // A pushed page fades in over the page beneath, which neither fades
        // nor moves and stays drawn until the new page is opaque.
        pushEnter: Transition {
            NumberAnimation { property: "opacity"; from: 0; to: 1; duration: Theme.fold; easing.type: Easing.Linear }
        }
        pushExit: Transition {
            PauseAnimation { duration: Theme.fold }
        }
        popEnter: Transition {}
        popExit: Transition {
            NumberAnimation { property: "opacity"; from: 1; to: 0; duration: Theme.fold; easing.type: Easing.Linear }
        }
    }

    Connections {
        target: AppRouter
        function onPushed(screen, id) {
            stack.push(app.routeScreens[screen], { screenName: screen, routeId: id })
        }
        function onPopped() {
            stack.pop()
        }
    }

    Shortcut {
        sequences: [StandardKey.Back, "Esc"]
        onActivated: AppRouter.pop()
    }
}
