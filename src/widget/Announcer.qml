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
    }

    objectName: "announcer"
    width: 1
    height: 1
    visible: false
    Accessible.role: Accessible.Notification
    Accessible.name: text
}
