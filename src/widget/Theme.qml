pragma Singleton
import QtQuick

// Colours, type sizes and the icon font shared by every screen.
QtObject {
    readonly property color primary: "#E11D48"
    readonly property color textOnPrimary: "#FFFFFF"
    readonly property color surface: "#FCFCFC"
    readonly property color textOnSurface: "#111111"
    readonly property color secondary: "#F4F4F5"
    readonly property color textOnSecondary: "#000000"
    readonly property color errorColor: "#EF4444"
    readonly property color textOnError: "#FFFFFF"

    readonly property color primarySoft: "#FFE4E6"     // selected-item pill, buffered progress
    readonly property color bar: "#FFFFFF"             // bars raised above the surface
    readonly property color outline: "#E4E4E7"         // hairlines and tracks
    readonly property color textMuted: "#52525B"       // secondary text on the surface
    readonly property color textFaint: "#A1A1AA"       // hints, greyed icons
    readonly property color hover: "#0F000000"         // black at 6 %: pressed
    readonly property color hoverLight: "#08000000"    // black at 3 %: under the pointer
    readonly property color imageGround: "#E0E0E0"     // behind a loading or missing picture
    // The keyboard focus outline: the accent, thick enough to find at a glance.
    readonly property color focusRing: primary
    readonly property int focusRingWidth: 2

    readonly property string fontFamily: "WenQuanYi Micro Hei"
    readonly property int titleSize: 18
    readonly property int bodySize: 15
    readonly property int smallSize: 13
    readonly property int captionSize: 12

    // Every screen's content starts this far from the window's left edge;
    // list rows and the mini-player share one cover size and text column.
    readonly property int pageMargin: 16
    readonly property int rowCoverSize: 44
    readonly property int rowCoverGap: 14

    readonly property FontLoader iconFont: FontLoader {
        source: "qrc:/Ostrel/Ui/fonts/MaterialIcons-Regular.ttf"
    }
    readonly property string iconFamily: iconFont.name
}
