import Kalto.Style
import QtQuick

// A small capsule label in one of three tones: "ok", "wait", "warn".
Rectangle {
    id: chip

    required property string text
    required property string tone

    readonly property var look: Style.chipLook(tone)

    implicitWidth: label.implicitWidth + 16
    implicitHeight: 20
    height: 20
    radius: 10
    color: look.background

    Text {
        id: label
        anchors.centerIn: parent
        text: chip.text
        font.family: Style.fontFamily
        font.pixelSize: 11
        font.weight: Font.Medium
        color: chip.look.text
        maximumLineCount: 1
    }
}
