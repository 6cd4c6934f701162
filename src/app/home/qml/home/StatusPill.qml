import Kalto.Style
import QtQuick

// The phase in a capsule: a dot and a text in the phase's colour on its soft colour.
Rectangle {
    id: pill

    required property var look

    objectName: "pill"
    readonly property string text: look.text
    implicitWidth: row.implicitWidth + 20
    implicitHeight: 24
    height: 24
    radius: 12
    color: look.soft

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 7
        Rectangle {
            anchors.verticalCenter: parent.verticalCenter
            width: 7
            height: 7
            radius: 3.5
            color: pill.look.colour
        }
        Text {
            anchors.verticalCenter: parent.verticalCenter
            text: pill.look.text
            font.family: Style.fontFamily
            font.pixelSize: 12
            font.weight: Font.Medium
            color: pill.look.colour
            maximumLineCount: 1
        }
    }
}
