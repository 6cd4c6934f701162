import Kalto.Style
import QtQuick
import QtQuick.Layouts

// The call being recorded: the red clock, the title, stop-and-save and discard.
ColumnLayout {
    id: live

    required property QtObject vm
    readonly property var call: vm.live

    spacing: 14

    RowLayout {
        spacing: 10
        Text {
            objectName: "liveClock"
            Layout.alignment: Qt.AlignBaseline
            text: live.call.clock || ""
            font.family: Style.fontFamily
            font.pixelSize: 36
            font.weight: Font.Medium
            color: Palette.danger
        }
        Text {
            objectName: "startedAt"
            Layout.alignment: Qt.AlignBaseline
            text: live.call.startedAt || ""
            font.family: Style.fontFamily
            font.pixelSize: 13
            color: Palette.muted
        }
    }
    Text {
        objectName: "liveTitle"
        Layout.fillWidth: true
        text: live.call.title || ""
        font.family: Style.fontFamily
        font.pixelSize: 17
        font.weight: Font.Medium
        color: Palette.ink
        wrapMode: Text.Wrap
    }
    RowLayout {
        spacing: 8
        KaltoButton {
            id: stop
            objectName: "stopAndSave"
            kind: "primary"
            buttonHeight: 40
            pill: false
            text: L.t("stopAndSave")
            onClicked: live.vm.stopAndSave()
        }
        KaltoButton {
            objectName: "discard"
            kind: "plain"
            buttonHeight: 40
            pill: false
            text: L.t("discard")
            onClicked: live.vm.discard()
        }
    }
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: live.visible
        onActivated: stop.clicked()
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Palette.plate
    }
    RowLayout {
        spacing: 8
        CircleSymbol {
            name: "checkmark.circle"
            size: 13
            color: Palette.success
        }
        Text {
            Layout.fillWidth: true
            text: L.t("homeSavesWhenDone")
            font.family: Style.fontFamily
            font.pixelSize: 12
            color: Palette.muted
            wrapMode: Text.WordWrap
        }
    }
}
