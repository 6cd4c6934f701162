import Kalto.Style
import QtQuick
import QtQuick.Layouts

// The frame of the top card: an eggshell panel with a faint border, set in a grey tray.
Rectangle {
    id: hero

    default property alias content: stack.data

    implicitWidth: stack.implicitWidth + 48
    implicitHeight: stack.implicitHeight + 48
    radius: 22
    color: Palette.tray

    Rectangle {
        anchors.fill: parent
        anchors.margins: 6
        radius: 16
        color: Palette.eggshell
        border.width: 1
        border.color: Qt.rgba(Palette.plate.r, Palette.plate.g, Palette.plate.b, 0.6)

        ColumnLayout {
            id: stack
            anchors.fill: parent
            anchors.margins: 18
            spacing: 14
        }
    }
}
