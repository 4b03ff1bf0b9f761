import QtQuick
import QtQuick.Controls

ApplicationWindow {
    width: 1000
    height: 720
    visible: true
    title: "Ostrel直播"
}
