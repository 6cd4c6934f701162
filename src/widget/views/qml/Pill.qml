import QtQuick
import QtQuick.Layouts
import Kalto.Widget

// A capsule button: a symbol and a one-line label, 26 high. Solid (ink) or ghost (tray).
Rectangle {
    id: pill
    required property var colors
    property string text
    property string symbol
    property bool ghost: false
    property string accessibleName: text
    signal activated

    readonly property color foreground: ghost ? colors.ink : colors.inkOnButton
    implicitWidth: row.implicitWidth + 22
    implicitHeight: 26
    height: 26
    Layout.preferredHeight: 26
    Layout.maximumWidth: parent ? parent.width : implicitWidth
    radius: 13
    color: ghost ? colors.tray : colors.ink

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 11
        anchors.rightMargin: 11
        spacing: 5
        Symbol {
            Layout.preferredWidth: 11
            Layout.preferredHeight: 11
            name: pill.symbol
            color: pill.foreground
        }
        Text {
            textFormat: Text.PlainText
            objectName: "pillText"
            Layout.fillWidth: true
            text: pill.text
            font.pixelSize: 12
            font.weight: Font.DemiBold
            color: pill.foreground
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    MouseArea {
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: pill.activated()
    }
    Accessible.role: Accessible.Button
    Accessible.name: accessibleName
    Accessible.onPressAction: activated()
}
