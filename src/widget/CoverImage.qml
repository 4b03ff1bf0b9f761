import QtQuick
import Ostrel.Ui

// A message's cover: the network picture, with the app's own cover in its
// place while it loads and when it cannot be loaded.
NetworkImage {
    placeholder: FallbackCover {}
    errorView: FallbackCover {}
}
