pragma Singleton
import QtQuick

// Colours, type sizes, shared sizes, blur, animation durations and the icon
// font of every screen.
QtObject {
    readonly property color primary: "#E11D48"
    readonly property color textOnPrimary: "#FFFFFF"
    readonly property color surface: "#FCFCFC"
    readonly property color textOnSurface: "#111111"
    readonly property color secondary: "#F4F4F5"
    readonly property color textOnSecondary: "#000000"
    readonly property color errorColor: "#EF4444"
    readonly property color textOnError: "#FFFFFF"

    readonly property color primarySoft: "#FFE4E6"     // selected-item pill, the play button's disc
    readonly property color primarySoftPressed: "#FECDD3"   // that disc while pressed
    readonly property color buffered: "#FDA4AF"        // the loaded part of a progress bar
    readonly property color secondaryHover: "#ECECEE"  // a selector under the pointer
    readonly property color bar: "#FFFFFF"             // bars raised above the surface
    readonly property color outline: "#E4E4E7"         // hairlines and tracks
    readonly property color textMuted: "#52525B"       // secondary text on the surface
    readonly property color textFaint: "#A1A1AA"       // hints, greyed icons
    readonly property color hover: "#0F000000"         // black at 6 %: pressed
    readonly property color hoverLight: "#08000000"    // black at 3 %: under the pointer
    readonly property color imageGround: "#E0E0E0"     // behind a loading or missing picture
    readonly property color imageGroundDark: "#424242" // the same under a dark style
    readonly property color imageMissing: "#9E9E9E"    // the icon standing in for a missing picture
    readonly property color divider: "#C4C4CC"         // between list entries
    readonly property color tileShadow: Qt.rgba(0, 0, 0, 0.12)   // under a video tile in the list
    readonly property color barVeil: Qt.rgba(1, 1, 1, 0.72)   // over the mini-player's blurred backdrop
    readonly property color barVeilUnblurred: Qt.rgba(1, 1, 1, 1)   // the same where nothing blurs (software drawing): opaque, as sharp text behind shows through even at 97 %
    // The video's controls over the picture: a shade fading in towards the
    // bottom, and the seek track's parts.
    readonly property color videoShadeTop: "#00000000"
    readonly property color videoShadeBottom: "#B0000000"
    readonly property color videoTrack: "#4DFFFFFF"
    readonly property color videoBuffered: "#99FFFFFF"
    // Behind a note or the volume slider over the picture.
    readonly property color videoPanel: "#B3000000"
    // Over a picture that stands still while the view waits or has failed,
    // so that the line on it can be read.
    readonly property color videoScrim: "#8C000000"
    readonly property color videoLive: primary
    readonly property color videoBehindLive: "#9E9E9E"
    // The keyboard focus outline: the accent, thick enough to find at a glance.
    readonly property color focusRing: primary
    // Inside the accent, so the ring shows on any colour under it.
    readonly property color focusRingInner: "white"
    readonly property int focusRingWidth: 2

    // A plain row's or pill's shade: darker while pressed, light under the pointer.
    function shade(pressed, hovered) {
        if (pressed)
            return hover
        return hovered ? hoverLight : "transparent"
    }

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
    readonly property int titleBarHeight: 56   // also a plain list row's height
    readonly property int miniPlayerHeight: 77
    // Room at a list's end to scroll its last rows out from under the mini-player.
    readonly property int listFooterHeight: 80
    // On a wide window the now-playing column keeps a readable width.
    readonly property int readableWidth: 720
    readonly property int navPillWidth: 56

    // The mini-player's blurred backdrop (sigma 8) and a tile's drop shadow.
    readonly property real barBlurDeviation: 8
    readonly property int barBlurRadius: 20
    readonly property int barBlurSamples: 41
    readonly property int tileShadowRadius: 8
    readonly property int tileShadowSamples: 17

    // Animation durations, in milliseconds.
    readonly property int quickFade: 150      // colours and small turns that follow the pointer or a state
    readonly property int choiceFade: 120     // a selector's colour
    readonly property int slide: 200          // swipes, the tab marker, the scroll bar's fade
    readonly property int scrollBarGrow: 100
    readonly property int fold: 300           // pages fading, the cover's flight, the mini-player folding
    readonly property int refreshFold: 250    // the refresh header folding away
    readonly property int spinnerTurn: 1000   // one turn of the video's loading ring

    readonly property FontLoader iconFont: FontLoader {
        source: "qrc:/Ostrel/Ui/fonts/MaterialIcons-Regular.ttf"
    }
    readonly property string iconFamily: iconFont.name
}
