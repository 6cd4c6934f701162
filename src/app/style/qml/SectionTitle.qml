import Kalto.Style
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The caption of a home card: the title in upper case; a link button at the far end only when both
// `link` and `action` are given.
RowLayout {
    id: caption

    required property string title
    property string link: ""
    property var action: null

    readonly property bool hasLink: link.length > 0 && typeof action === "function"

    spacing: 8
    Layout.leftMargin: 4
    Layout.rightMargin: 4

    Text {
        text: caption.title.toUpperCase()
        font.family: Style.fontFamily
        font.pixelSize: 11
        font.weight: Font.DemiBold
        color: Palette.muted
        maximumLineCount: 1
    }
    Item {
        Layout.fillWidth: true
        implicitHeight: 1
    }
    T.AbstractButton {
        id: linkButton
        visible: caption.hasLink
        implicitWidth: label.implicitWidth
        implicitHeight: label.implicitHeight
        contentItem: Text {
            id: label
            text: caption.link
            font.family: Style.fontFamily
            font.pixelSize: 12
            font.weight: Font.Medium
            color: Palette.inkSoft
        }
        onClicked: if (caption.hasLink) caption.action()
    }
}
