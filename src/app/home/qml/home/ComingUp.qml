import Kalto.Style
import QtQuick
import QtQuick.Layouts

// The next few meetings of today and tomorrow; nothing at all when there are none.
ColumnLayout {
    id: coming

    required property QtObject vm

    objectName: "comingUp"
    visible: vm.comingRows.length > 0
    spacing: 8

    SectionTitle {
        title: L.t("homeComingUp")
        link: coming.vm.comingLink
        action: coming.vm.comingLink.length > 0 ? function() { coming.vm.openSchedule() } : null
        Layout.fillWidth: true
    }
    ColumnLayout {
        spacing: 6
        Layout.fillWidth: true
        Repeater {
            model: coming.vm.comingRows
            delegate: MeetingCard {
                required property var modelData
                row: modelData
                objectName: "coming:" + modelData.id
                Layout.fillWidth: true
                onClicked: coming.vm.openComing(modelData.id)
            }
        }
    }
}
