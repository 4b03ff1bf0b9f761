import QtQuick

// Tells a screen reader a short text without taking the focus: a
// notification shown anew for each text. Qt 6.4 sends a name or description
// change without the new text, so Orca cannot say one; a notification being
// shown it says with its name. Draws nothing.
Item {
    id: announcer

    property string text

    function say(words) {
        text = words
        visible = false
        visible = true
        hideLater.restart()
    }

    // Hidden again once said: a shown notification is told again whenever
    // its page is shown again (a page going back under another, say).
    Timer {
        id: hideLater
        interval: 3000
        onTriggered: announcer.visible = false
    }

    objectName: "announcer"
    width: 1
    height: 1
    visible: false
    Accessible.role: Accessible.Notification
    Accessible.name: text
}
