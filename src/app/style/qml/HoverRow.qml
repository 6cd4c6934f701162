import Kalto.Style
import QtQuick
import QtQuick.Layouts

// A clickable row of a tray: eggshell rounded rectangle, a thin border while the pointer is over it;
// the whole rectangle takes the click, which calls `action`.
Rectangle {
    id: row

    property var action: null
    default property alias content: line.data
    readonly property bool hover: pointer.containsMouse

    Layout.fillWidth: true
    implicitWidth: line.implicitWidth + 24
    implicitHeight: line.implicitHeight + 20
    radius: 14
    color: Palette.eggshell
    border.width: 1
    border.color: hover ? Palette.field : "transparent"
    Accessible.role: Accessible.Button

    RowLayout {
        id: line
        anchors.fill: parent
        anchors.leftMargin: 12
        anchors.rightMargin: 12
        anchors.topMargin: 10
        anchors.bottomMargin: 10
        spacing: 12
    }
    MouseArea {
        id: pointer
        anchors.fill: parent
        hoverEnabled: true
        cursorShape: Qt.PointingHandCursor
        onClicked: if (typeof row.action === "function") row.action()
    }
}
