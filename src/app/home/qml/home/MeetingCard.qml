import Kalto.Style
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// One coming meeting: its time and day, title and detail, faces, and a chevron. A click opens it.
T.AbstractButton {
    id: card

    required property var row
    readonly property bool hover: hovered

    hoverEnabled: true
    implicitWidth: line.implicitWidth + 28
    implicitHeight: line.implicitHeight + 22
    Accessible.name: row.title

    background: Rectangle {
        radius: 16
        color: Palette.tray
        border.width: 1
        border.color: card.hover ? Palette.field : "transparent"
    }
    contentItem: Item {}

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 11
        anchors.bottomMargin: 11
        spacing: 14

        ColumnLayout {
            spacing: 2
            Layout.preferredWidth: 72
            Layout.minimumWidth: 72
            Layout.maximumWidth: 72
            Text {
                objectName: "time"
                text: card.row.time
                font.family: Style.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Palette.ink
            }
            Text {
                objectName: "day"
                text: card.row.day
                font.family: Style.fontFamily
                font.pixelSize: 11
                font.weight: Font.Medium
                color: Palette.muted
            }
        }
        ColumnLayout {
            spacing: 2
            Layout.fillWidth: true
            Text {
                objectName: "title"
                Layout.fillWidth: true
                text: card.row.title
                font.family: Style.fontFamily
                font.pixelSize: 13
                font.weight: Font.Medium
                color: Palette.ink
                maximumLineCount: 1
                elide: Text.ElideRight
            }
            Text {
                objectName: "detail"
                Layout.fillWidth: true
                text: card.row.detail
                font.family: Style.fontFamily
                font.pixelSize: 12
                color: Palette.muted
                maximumLineCount: 1
                elide: Text.ElideRight
            }
        }
        // The flexible space (at least 4), with the row's spacing on both sides of it.
        Item {
            implicitWidth: 4
        }
        Faces {
            objectName: "faces"
            visible: card.row.faces.length > 0
            faces: card.row.faces
        }
        Symbol {
            objectName: "chevron"
            Layout.preferredWidth: 10
            Layout.preferredHeight: 10
            name: "chevron.right"
            size: 10
            weight: Font.DemiBold
            color: Palette.faint
        }
    }
}
