import Kalto.Style
import QtQuick
import QtQuick.Layouts

// One step of the welcome guide: its mark, its title and detail, and, until it is done, the one
// button that moves it forward (live only when the step can be acted on now). A step that cannot
// be acted on yet is dimmed.
Rectangle {
    id: step

    required property int number
    required property string title
    property string detail: "" // empty: no detail line
    required property bool done
    required property bool next
    required property string button
    signal action()

    Layout.fillWidth: true
    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 24
    radius: 16
    color: Palette.eggshell
    opacity: next || done ? 1 : 0.55

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.leftMargin: 14
        anchors.rightMargin: 14
        anchors.topMargin: 12
        anchors.bottomMargin: 12
        spacing: 12

        StepMark {
            objectName: "mark"
            number: step.number
            done: step.done
            next: step.next && !step.done
        }
        // The texts take the room left.
        ColumnLayout {
            objectName: "stepTexts"
            Layout.fillWidth: true
            spacing: 2
            Text {
                objectName: "stepTitle"
                Layout.fillWidth: true
                text: step.title
                font.family: Style.fontFamily
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: Palette.ink
                wrapMode: Text.Wrap
            }
            Text {
                objectName: "stepDetail"
                Layout.fillWidth: true
                visible: step.detail.length > 0
                text: step.detail
                font.family: Style.fontFamily
                font.pixelSize: 12
                color: Palette.muted
                wrapMode: Text.Wrap
            }
        }
        // The flexible space (at least 8), with the row's spacing on both sides of it.
        Item {
            implicitWidth: 8
        }
        KaltoButton {
            objectName: "stepButton"
            visible: !step.done
            kind: step.next ? "primary" : "secondary"
            buttonHeight: 32
            pill: false
            enabled: step.next
            text: step.button
            onClicked: step.action()
        }
    }
}
