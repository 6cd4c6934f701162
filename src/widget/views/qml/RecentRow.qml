import QtQuick
import QtQuick.Layouts

// A recent recording: its title and, when the notes are known, a badge of next steps.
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
            objectName: "title"
            text: rowItem.row.title
            font.pixelSize: 11
            font.weight: Font.Medium
            color: rowItem.colors.ink
            maximumLineCount: 1
            elide: Text.ElideRight
            // Takes the room left; the flexible space after it is at least 4 wide.
            Layout.fillWidth: true
            Layout.rightMargin: 12
        }
        Rectangle {
            objectName: "badge"
            visible: rowItem.row.badge !== undefined
            implicitWidth: badgeText.implicitWidth + 12
            implicitHeight: badgeText.implicitHeight + 4
            Layout.minimumWidth: implicitWidth
            radius: height / 2
            color: rowItem.colors.greenSoft
            Text {
                textFormat: Text.PlainText
                id: badgeText
                anchors.centerIn: parent
                text: rowItem.row.badge !== undefined ? rowItem.row.badge : ""
                font.pixelSize: 9
                font.weight: Font.Medium
                color: rowItem.colors.green
            }
        }
    }
    MouseArea {
        anchors.fill: parent
        enabled: rowItem.row.link !== undefined
        cursorShape: enabled ? Qt.PointingHandCursor : Qt.ArrowCursor
        onClicked: rowItem.host.openLink(rowItem.row.link)
    }
}
