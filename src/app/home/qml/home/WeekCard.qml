import Kalto.Style
import QtQuick
import QtQuick.Layouts

// This week's recorded calls: seven days, Monday first, and a one-line total.
ColumnLayout {
    id: card

    required property QtObject vm
    readonly property var week: vm.week

    spacing: 8

    SectionTitle {
        title: L.t("homeThisWeek")
        Layout.fillWidth: true
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: panel.implicitHeight + 32
        radius: 20
        color: Palette.tray

        ColumnLayout {
            id: panel
            anchors.fill: parent
            anchors.margins: 16
            spacing: 14

            RowLayout {
                spacing: 0
                Layout.fillWidth: true
                Repeater {
                    model: card.week.days || []
                    delegate: DayDot {
                        required property var modelData
                        required property int index
                        objectName: "day" + index
                        day: modelData
                        Layout.fillWidth: true
                        Layout.preferredWidth: 1
                    }
                }
            }
            Text {
                objectName: "weekSummary"
                Layout.fillWidth: true
                text: card.week.summary || ""
                font.family: Style.fontFamily
                font.pixelSize: 13
                color: Palette.inkSoft
                wrapMode: Text.WordWrap
            }
        }
    }
}
