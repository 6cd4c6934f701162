import Kalto.Style
import QtQuick
import QtQuick.Layouts

// The recordings: those still to save (a click saves again), then the recent saved ones with the
// state of their notes (a click opens the meeting).
ColumnLayout {
    id: list

    required property QtObject vm

    spacing: 8

    SectionTitle {
        title: L.t("recent")
        link: list.vm.recentLink
        action: list.vm.recentLink.length > 0 ? function() { list.vm.openMeetings() } : null
        Layout.fillWidth: true
    }
    HomeTray {
        Layout.fillWidth: true

        Rectangle {
            objectName: "noRecordings"
            visible: list.vm.unsavedRows.length === 0 && list.vm.recentRows.length === 0
            Layout.fillWidth: true
            implicitHeight: empty.implicitHeight + 40
            radius: 14
            color: Palette.eggshell
            ColumnLayout {
                id: empty
                anchors.fill: parent
                anchors.leftMargin: 14
                anchors.rightMargin: 14
                anchors.topMargin: 20
                anchors.bottomMargin: 20
                spacing: 4
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: L.t("homeNoRecordingsTitle")
                    font.family: Style.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.Medium
                    color: Palette.ink
                    wrapMode: Text.WordWrap
                }
                Text {
                    Layout.fillWidth: true
                    horizontalAlignment: Text.AlignHCenter
                    text: L.t("homeNoRecordingsBody")
                    font.family: Style.fontFamily
                    font.pixelSize: 12
                    color: Palette.muted
                    wrapMode: Text.WordWrap
                }
            }
        }
        Repeater {
            model: list.vm.unsavedRows
            delegate: HoverRow {
                required property var modelData
                objectName: "unsaved:" + modelData.id
                action: function() { list.vm.retry(modelData.id) }
                RecordingText {
                    title: modelData.title
                    detail: modelData.detail
                    Layout.fillWidth: true
                }
                // The flexible space (at least 4), with the row's spacing on both sides of it.
                Item {
                    objectName: "space"
                    implicitWidth: 4
                }
                Chip {
                    objectName: "save"
                    text: modelData.chip.text
                    tone: modelData.chip.tone
                }
            }
        }
        Repeater {
            model: list.vm.recentRows
            delegate: HoverRow {
                required property var modelData
                objectName: "recent:" + modelData.id
                action: modelData.opens ? function() { list.vm.openRecent(modelData.id) } : null
                RecordingText {
                    title: modelData.title
                    detail: modelData.detail
                    Layout.fillWidth: true
                }
                // The flexible space (at least 4), with the row's spacing on both sides of it.
                Item {
                    objectName: "space"
                    implicitWidth: 4
                }
                Chip {
                    objectName: "notes"
                    visible: modelData.chip.text !== undefined
                    text: modelData.chip.text || ""
                    tone: modelData.chip.tone || "ok"
                }
            }
        }
    }
}
