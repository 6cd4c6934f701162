import Kalto.Style
import QtQuick
import QtQuick.Layouts

// The top of the left column: the live call while recording, else the next meeting, else a word
// that no call is coming.
ColumnLayout {
    id: card

    required property QtObject vm

    spacing: 8

    SectionTitle {
        objectName: "nowTitle"
        title: card.vm.nowTitle
        Layout.fillWidth: true
    }
    Hero {
        visible: card.vm.nowKind === "live"
        Layout.fillWidth: true
        LiveCall {
            vm: card.vm
            Layout.fillWidth: true
        }
    }
    Hero {
        visible: card.vm.nowKind === "next"
        Layout.fillWidth: true
        NextCall {
            vm: card.vm
            Layout.fillWidth: true
        }
    }
    ColumnLayout {
        objectName: "noCalls"
        visible: card.vm.nowKind === "none"
        Layout.fillWidth: true
        spacing: 4
        Text {
            Layout.fillWidth: true
            text: L.t("homeNoCallsTitle")
            font.family: Style.fontFamily
            font.pixelSize: 16
            font.weight: Font.Medium
            color: Palette.ink
            wrapMode: Text.WordWrap
        }
        Text {
            Layout.fillWidth: true
            text: L.t("homeNoCallsBody")
            font.family: Style.fontFamily
            font.pixelSize: 13
            color: Palette.muted
            wrapMode: Text.WordWrap
        }
    }
}
