import QtQuick
import QtQuick.Layouts

// The gallery preview: the widget with the gallery entry, its name and its description.
Window {
    id: window
    required property var host
    width: host.widgetWidth + 48
    height: column.implicitHeight + 48
    color: Qt.tint(host.colors.background, Qt.rgba(0.5, 0.5, 0.5, 0.18))
    title: host.displayName

    ColumnLayout {
        id: column
        x: 24
        y: 24
        width: window.host.widgetWidth
        spacing: 8
        WidgetFrame {
            host: window.host
        }
        Text {
            textFormat: Text.PlainText
            objectName: "displayName"
            text: window.host.displayName
            font.pixelSize: 13
            font.weight: Font.DemiBold
            color: window.host.colors.ink
            Layout.topMargin: 6
            Layout.fillWidth: true
        }
        Text {
            textFormat: Text.PlainText
            objectName: "description"
            text: window.host.description
            font.pixelSize: 11
            color: window.host.colors.muted
            wrapMode: Text.Wrap
            Layout.fillWidth: true
        }
    }
}
