import Kalto.Style
import QtQuick
import QtQuick.Layouts

// The top row: the wordmark, the status pill, then record-now (while no capture runs) and settings.
RowLayout {
    id: header

    required property QtObject vm

    spacing: 12

    KaltoWordmark {
        Layout.preferredHeight: 24
        Layout.alignment: Qt.AlignVCenter
    }
    StatusPill {
        look: header.vm.pill
        Layout.alignment: Qt.AlignVCenter
    }
    Item {
        Layout.fillWidth: true
        implicitHeight: 1
    }
    KaltoButton {
        id: recordNow
        objectName: "recordNow"
        visible: header.vm.showRecordNow
        kind: "secondary"
        buttonHeight: 32
        pill: false
        text: L.t("recordNow")
        Accessible.name: text
        contentItem: Row {
            spacing: 7
            Rectangle {
                anchors.verticalCenter: parent.verticalCenter
                width: 9
                height: 9
                radius: 4.5
                color: Palette.danger
            }
            Text {
                anchors.verticalCenter: parent.verticalCenter
                text: recordNow.text
                font: recordNow.font
                color: recordNow.foreground
            }
        }
        onClicked: header.vm.recordNow()
    }
    KaltoButton {
        id: settings
        objectName: "settings"
        kind: "secondary"
        buttonHeight: 32
        pill: false
        Accessible.name: L.t("settingsTitle")
        leftPadding: 0
        rightPadding: 0
        contentItem: Item {
            implicitWidth: 32
            implicitHeight: 32
            Symbol {
                anchors.centerIn: parent
                width: 14
                height: 14
                name: "gearshape"
                size: 14
                weight: Font.Medium
                color: Palette.inkSoft
            }
        }
        HoverHandler {
            id: settingsHover
        }
        ToolTipText {
            shown: settingsHover.hovered
            text: L.t("settingsTitle")
        }
        onClicked: header.vm.openSettings()
    }
}
