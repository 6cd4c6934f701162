import QtQuick
import QtQuick.Layouts

// A coming meeting: its time, its title and, when asked and not today, its day. A link to the
// meeting's page when it has one.
Rectangle {
    id: rowItem
    required property var host
    required property var row
    readonly property var colors: host.colors
    Layout.fillWidth: true
    implicitHeight: line.implicitHeight + 8
    radius: 8
    color: colors.tray

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 8
        anchors.rightMargin: 8
        anchors.topMargin: 4
        anchors.bottomMargin: 4
        spacing: 8
        Text {
            textFormat: Text.PlainText
            objectName: "time"
            text: rowItem.row.time
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: rowItem.colors.ink
            Layout.minimumWidth: implicitWidth
        }
        Text {
            textFormat: Text.PlainText
            objectName: "title"
            text: rowItem.row.title
            font.pixelSize: 11
            font.weight: Font.Medium
            color: rowItem.colors.ink
            maximumLineCount: 1
            elide: Text.ElideRight
            // Takes the room left; the flexible space after it is at least 2 wide.
            Layout.fillWidth: true
            Layout.rightMargin: 10
        }
        Text {
            textFormat: Text.PlainText
            objectName: "day"
            visible: rowItem.row.day !== undefined
            text: visible ? rowItem.row.day : ""
            font.pixelSize: 9
            font.weight: Font.Medium
            color: rowItem.colors.muted
            Layout.minimumWidth: implicitWidth
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: rowItem.row.link !== undefined
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: rowItem.host.openLink(rowItem.row.link)
    }
}
