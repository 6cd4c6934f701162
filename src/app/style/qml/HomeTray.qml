import Kalto.Style
import QtQuick
import QtQuick.Layouts

// The grey tray that holds a card's rows: 4 apart, 6 inside the rounded edge.
Rectangle {
    id: tray

    default property alias content: column.data

    radius: 20
    color: Palette.tray
    implicitWidth: column.implicitWidth + 12
    implicitHeight: column.implicitHeight + 12

    ColumnLayout {
        id: column
        anchors.fill: parent
        anchors.margins: 6
        spacing: 4
    }
}
