import QtQuick
import QtQuick.Layouts

// This week's calls, Monday first: a caption and seven day dots.
ColumnLayout {
    id: weekRow
    required property var host
    required property var week
    readonly property var colors: host.colors
    spacing: 5

    SectionLabel {
        objectName: "caption"
        colors: weekRow.colors
        text: weekRow.week.caption
        Layout.fillWidth: true
    }
    RowLayout {
        spacing: 0
        Layout.fillWidth: true
        Repeater {
            model: weekRow.week.cells
            ColumnLayout {
                id: cell
                required property var modelData
                required property int index
                objectName: "day" + index
                spacing: 2
                // Equal shares of the row; a layout is otherwise no wider than its content.
                Layout.fillWidth: true
                Layout.preferredWidth: 1
                Layout.maximumWidth: Number.POSITIVE_INFINITY
                Item {
                    Layout.alignment: Qt.AlignHCenter
                    Layout.preferredWidth: 18
                    Layout.preferredHeight: 18
                    // Full colour: a filled disc, or a plain `off` disc (dimmed after today).
                    Rectangle {
                        objectName: "disc"
                        visible: !weekRow.week.accented
                        anchors.fill: parent
                        radius: 9
                        color: cell.modelData.filled ? weekRow.colors.ink : weekRow.colors.off
                        opacity: cell.modelData.opacity
                    }
                    // Accented: a ring drawn inside the dot's bounds.
                    Rectangle {
                        objectName: "ring"
                        visible: weekRow.week.accented
                        anchors.fill: parent
                        radius: 9
                        color: "transparent"
                        border.color: weekRow.colors.ink
                        border.width: cell.modelData.ringWidth
                        opacity: cell.modelData.ringOpacity
                    }
                    Text {
                        textFormat: Text.PlainText
                        objectName: "count"
                        visible: cell.modelData.countText !== undefined
                        anchors.centerIn: parent
                        text: visible ? cell.modelData.countText : ""
                        font.pixelSize: 10
                        font.weight: weekRow.week.accented ? Font.Bold : Font.DemiBold
                        color: weekRow.week.accented ? weekRow.colors.ink : weekRow.colors.inkOnButton
                    }
                }
                Text {
                    textFormat: Text.PlainText
                    objectName: "dayName"
                    Layout.alignment: Qt.AlignHCenter
                    text: cell.modelData.dayName
                    font.pixelSize: 8
                    font.weight: cell.modelData.today ? Font.Bold : Font.Medium
                    color: cell.modelData.today ? weekRow.colors.ink : weekRow.colors.muted
                }
            }
        }
    }
}
