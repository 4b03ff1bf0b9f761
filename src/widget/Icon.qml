import QtQuick
import Ostrel.Ui

// A Material icon by its ligature name ("live_tv", "arrow_back", ...).
Text {
    property string name
    property int size: 24

    text: name
    // A ligature's name is no word to say: the control using it is named.
    Accessible.ignored: true
    width: size
    height: size
    color: Theme.textOnSurface
    font.family: Theme.iconFamily
    font.pixelSize: size
    horizontalAlignment: Text.AlignHCenter
    verticalAlignment: Text.AlignVCenter
}
