import Kalto.Style
import QtQuick

// The recording bar: a light capsule with the phase's content, its own shadows and a transparent
// margin around it (the window has none of its own). `bar` is the RecordingBar. Where nothing can
// be transparent (an X server without a compositing manager) the program cuts the window to the
// capsule (`shaped`): the shadows are cut away, and the capsule's box is drawn opaque inside the
// cut, so its rounded edge shows no dark seam.
Window {
    id: window

    required property QtObject bar
    readonly property var content: bar.content
    property bool shaped: false

    color: "transparent"
    width: view.implicitWidth
    height: view.implicitHeight

    Item {
        id: view
        objectName: "barView"
        implicitWidth: capsule.width + 2 * 28
        implicitHeight: capsule.height + 22 + 34
        width: implicitWidth
        height: implicitHeight

        BarShadow {
            x: capsule.x; y: capsule.y; width: capsule.width; height: capsule.height
            radius: 2; offsetY: 1; strength: 0.06
        }
        BarShadow {
            x: capsule.x; y: capsule.y; width: capsule.width; height: capsule.height
            radius: 10; offsetY: 5; strength: 0.12
        }

        // Under the capsule where the window is cut to it: the whole cut, in whole pixels.
        Rectangle {
            objectName: "capsuleBox"
            visible: window.shaped
            x: capsule.x
            y: capsule.y
            width: window.width - 2 * capsule.x
            height: capsule.height
            color: Palette.eggshell
        }

        Rectangle {
            id: capsule
            objectName: "capsule"
            x: 28
            y: 22
            width: row.implicitWidth + 16 + 8
            height: 48
            radius: height / 2
            color: Palette.eggshell
            border.width: 1
            border.color: Qt.rgba(0, 0, 0, 0.06)

            // Dragging the background moves the bar (until the next phase puts it back).
            DragHandler {
                target: null
                onActiveChanged: if (active) window.startSystemMove()
            }

            Row {
                id: row
                objectName: "row"
                x: 16
                anchors.verticalCenter: parent.verticalCenter
                spacing: 12

                // asking: an unfilled ring
                Rectangle {
                    visible: window.content.leading === "ring"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 10; height: 10; radius: 5
                    color: "transparent"
                    border.width: 2
                    border.color: Palette.danger
                }
                // recording: a dot
                Rectangle {
                    visible: window.content.leading === "dot"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 10; height: 10; radius: 5
                    color: Palette.danger
                }
                // saving: the save's progress
                Rectangle {
                    objectName: "progress"
                    visible: window.content.leading === "progress"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 90; height: 4; radius: 2
                    color: Qt.rgba(0, 0, 0, 0.12)
                    Rectangle {
                        width: parent.width * window.content.fraction
                        height: parent.height
                        radius: 2
                        color: Palette.ink
                    }
                }
                // saved: a green check
                Rectangle {
                    visible: window.content.leading === "successBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20; height: 20; radius: 10
                    color: Palette.success
                    Symbol {
                        anchors.centerIn: parent
                        width: 10; height: 10
                        name: "checkmark"; size: 10; weight: Font.Bold; color: "white"
                    }
                }
                // failed: an amber "!"
                Rectangle {
                    visible: window.content.leading === "warningBadge"
                    anchors.verticalCenter: parent.verticalCenter
                    width: 20; height: 20; radius: 10
                    color: Palette.warningSoft
                    Text {
                        anchors.centerIn: parent
                        text: "!"
                        font.family: Style.fontFamily
                        font.pixelSize: 13
                        font.weight: Font.Bold
                        color: Palette.warning
                    }
                }

                // The recording clock, every digit in a cell of the widest digit's width.
                Row {
                    objectName: "clock"
                    visible: window.content.monospaced
                    anchors.verticalCenter: parent.verticalCenter
                    FontMetrics {
                        id: clockMetrics
                        font.family: Style.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.Medium
                    }
                    readonly property real digitWidth: {
                        let widest = 0
                        for (let d = 0; d < 10; ++d)
                            widest = Math.max(widest, clockMetrics.advanceWidth(String(d)))
                        return Math.ceil(widest)
                    }
                    Repeater {
                        model: window.content.monospaced ? window.content.text.split("") : []
                        delegate: Text {
                            required property string modelData
                            width: modelData >= "0" && modelData <= "9" ? parent.digitWidth : implicitWidth
                            horizontalAlignment: Text.AlignHCenter
                            text: modelData
                            font: clockMetrics.font
                            color: Palette.ink
                        }
                    }
                }

                // The phase's text, with the short-recording note below it when there is one.
                Column {
                    visible: !window.content.monospaced && window.content.text !== ""
                    anchors.verticalCenter: parent.verticalCenter
                    spacing: 1
                    rightPadding: window.content.trailingPadding ? 8 : 0

                    Text {
                        objectName: "text"
                        text: window.content.text
                        width: window.content.wraps ? Math.min(implicitWidth, 300) : implicitWidth
                        wrapMode: window.content.wraps ? Text.WordWrap : Text.NoWrap
                        maximumLineCount: window.content.wraps ? 2 : 1
                        elide: window.content.wraps ? Text.ElideRight : Text.ElideNone
                        font.family: Style.fontFamily
                        font.pixelSize: 14
                        font.weight: window.content.medium ? Font.Medium : Font.Normal
                        color: Palette.ink
                    }
                    Text {
                        objectName: "note"
                        visible: text !== ""
                        text: window.content.note
                        font.family: Style.fontFamily
                        font.pixelSize: 12
                        color: Palette.warning
                    }
                }

                Repeater {
                    model: window.content.buttons
                    delegate: KaltoButton {
                        required property var modelData
                        required property int index
                        anchors.verticalCenter: parent.verticalCenter
                        kind: modelData.kind
                        buttonHeight: 32
                        pill: true
                        focusPolicy: Qt.NoFocus
                        text: L.t(modelData.key)
                        onClicked: window.bar.press(index)
                    }
                }

                KaltoButton {
                    id: closeButton
                    objectName: "close"
                    visible: window.content.closeButton
                    anchors.verticalCenter: parent.verticalCenter
                    kind: "plain"
                    buttonHeight: 32
                    pill: true
                    focusPolicy: Qt.NoFocus
                    Accessible.name: L.t("close")
                    contentItem: Item {
                        implicitWidth: 11
                        implicitHeight: 11
                        Symbol {
                            anchors.centerIn: parent
                            width: 11; height: 11
                            name: "xmark"; size: 11; weight: Font.DemiBold
                            color: closeButton.foreground
                        }
                    }
                    onClicked: window.bar.close()
                }
            }
        }
    }
}
