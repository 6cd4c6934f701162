import Kalto.Style
import QtQuick
import QtQuick.Templates as T

// The app's button: KaltoButton { kind: "primary"; buttonHeight: 32; pill: true; text: "…" }.
// The label is the text in the bundled font at 13 points, or any item given as contentItem (it
// should colour itself with `foreground`). The whole padded rectangle takes clicks.
T.AbstractButton {
    id: control

    required property string kind        // "primary", "secondary" or "plain"
    required property real buttonHeight
    required property bool pill

    readonly property var look: Style.buttonLook(kind, enabled, down, buttonHeight, pill)
    readonly property color foreground: look.text

    focusPolicy: Qt.StrongFocus
    leftPadding: look.hPadding
    rightPadding: look.hPadding
    topPadding: 0
    bottomPadding: 0
    spacing: 0
    implicitHeight: buttonHeight
    height: buttonHeight
    implicitWidth: Math.max(look.minWidth, implicitContentWidth + leftPadding + rightPadding)

    font.family: Style.fontFamily
    font.pixelSize: look.fontSize
    font.weight: look.weight

    contentItem: Text {
        text: control.text
        font: control.font
        color: control.foreground
        horizontalAlignment: Text.AlignHCenter
        verticalAlignment: Text.AlignVCenter
        maximumLineCount: 1
        wrapMode: Text.NoWrap
        elide: Text.ElideNone
    }

    background: Rectangle {
        implicitWidth: control.buttonHeight
        implicitHeight: control.buttonHeight
        radius: control.look.radius
        color: control.look.fill
    }
}
