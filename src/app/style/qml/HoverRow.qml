import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T
import Kalto.Style

// A clickable row of a tray: eggshell rounded rectangle, a thin border while the pointer is over it;
// the whole rectangle takes the click, which calls `action`.
T.AbstractButton {
    id: row

    property var action: null
    default property alias content: line.data
    readonly property bool hover: hovered

    hoverEnabled: true
    leftPadding: 12
    rightPadding: 12
    topPadding: 10
    bottomPadding: 10
    Layout.fillWidth: true
    implicitWidth: implicitContentWidth + leftPadding + rightPadding
    implicitHeight: implicitContentHeight + topPadding + bottomPadding

    contentItem: RowLayout {
        id: line
        spacing: 12
    }
    background: Rectangle {
        radius: 14
        color: Palette.eggshell
        border.width: 1
        border.color: row.hover ? Palette.field : "transparent"
    }
    onClicked: if (typeof action === "function") action()
}
