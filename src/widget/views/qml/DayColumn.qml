import QtQuick
import QtQuick.Layouts

// The medium family's coming-up column.
ColumnLayout {
    id: dayColumn
    required property var host
    required property var column
    spacing: 5

    SectionLabel {
        objectName: "caption"
        colors: dayColumn.host.colors
        text: dayColumn.column.caption
        Layout.fillWidth: true
    }
    Text {
        textFormat: Text.PlainText
        objectName: "nothingElse"
        visible: dayColumn.column.nothingElse !== undefined
        text: visible ? dayColumn.column.nothingElse : ""
        font.pixelSize: 11
        color: dayColumn.host.colors.muted
        wrapMode: Text.Wrap
        Layout.topMargin: 2
        Layout.fillWidth: true
    }
    Repeater {
        model: dayColumn.column.rows
        MeetingRow {
            required property var modelData
            host: dayColumn.host
            row: modelData
        }
    }
    Item {
        Layout.fillHeight: true
    }
}
