import Kalto.Style
import QtQuick

// One day of the week: its letter over a disc holding the number of calls.
Item {
    id: dot

    required property var day

    implicitWidth: 30
    implicitHeight: column.implicitHeight
    Accessible.role: Accessible.StaticText
    Accessible.name: day.accessibleName // what the dot shows

    Column {
        id: column
        anchors.horizontalCenter: parent.horizontalCenter
        spacing: 6

        Text {
            objectName: "letter"
            anchors.horizontalCenter: parent.horizontalCenter
            text: dot.day.letter
            font.family: Style.fontFamily
            font.pixelSize: 11
            font.weight: dot.day.bold ? Font.Bold : Font.Medium
            color: dot.day.bold ? Palette.ink : Palette.muted
            Accessible.ignored: true
        }
        Item {
            width: 30
            height: 30
            Rectangle {
                anchors.fill: parent
                radius: 15
                color: dot.day.fill
                opacity: dot.day.fillOpacity
            }
            Rectangle {
                objectName: "ring"
                anchors.fill: parent
                radius: 15
                color: "transparent"
                visible: dot.day.ring > 0
                border.width: dot.day.ring
                border.color: Palette.ink
            }
            Text {
                objectName: "number"
                anchors.centerIn: parent
                text: dot.day.number
                font.family: Style.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: dot.day.numberColour
                Accessible.ignored: true
            }
        }
    }
}
