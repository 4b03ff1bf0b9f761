import QtQuick
import Ostrel.Ui

// The app's own cover, shown wherever a message's cover is missing, loading
// or cannot be loaded.
Image {
    source: "qrc:/Ostrel/Ui/assets/img/cover.jpg"
    fillMode: Image.PreserveAspectCrop
    smooth: true
    mipmap: true
}
