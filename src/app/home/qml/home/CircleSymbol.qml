import Kalto.Style
import QtQuick

// The three round marks of the home cards, drawn in code: "checkmark.circle", "pause.circle" and
// "questionmark.circle", at `size` points in `color`.
Item {
    id: mark

    property string name: "checkmark.circle"
    property real size: 13
    property color color: Palette.ink

    implicitWidth: size
    implicitHeight: size
    Accessible.ignored: true

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: Math.max(1.2, mark.size / 9)
        border.color: mark.color
    }
    Symbol {
        anchors.centerIn: parent
        visible: mark.name === "checkmark.circle"
        width: mark.size * 0.55
        height: mark.size * 0.55
        name: "checkmark"
        size: mark.size * 0.55
        weight: Font.Bold
        color: mark.color
    }
    Row {
        anchors.centerIn: parent
        visible: mark.name === "pause.circle"
        spacing: mark.size * 0.12
        Repeater {
            model: 2
            Rectangle {
                width: Math.max(1.4, mark.size * 0.12)
                height: mark.size * 0.4
                radius: width / 2
                color: mark.color
            }
        }
    }
    Text {
        anchors.centerIn: parent
        visible: mark.name === "questionmark.circle"
        text: "?"
        font.family: Style.fontFamily
        font.pixelSize: mark.size * 0.7
        font.weight: Font.Bold
        color: mark.color
    }
}
