import Kalto.Style
import QtQuick

// A small tooltip under its parent, shown after a moment of hovering.
Rectangle {
    id: tip

    property bool shown: false
    property string text: ""

    visible: false
    z: 10
    anchors.top: parent.bottom
    anchors.topMargin: 4
    anchors.right: parent.right
    width: label.implicitWidth + 12
    height: label.implicitHeight + 6
    radius: 4
    color: Palette.ink

    Timer {
        interval: 600
        running: tip.shown
        onTriggered: tip.visible = true
    }
    onShownChanged: if (!shown) visible = false

    Text {
        id: label
        anchors.centerIn: parent
        text: tip.text
        font.family: Style.fontFamily
        font.pixelSize: 11
        color: "white"
    }
}
