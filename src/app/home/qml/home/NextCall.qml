import Kalto.Style
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The next meeting: when it starts, its title, who comes, the join and open buttons, and whether
// it will be recorded.
ColumnLayout {
    id: call

    required property QtObject vm
    readonly property var next: vm.next

    spacing: 14

    RowLayout {
        spacing: 10
        Text {
            objectName: "when"
            Layout.alignment: Qt.AlignBaseline
            text: call.next.when || ""
            font.family: Style.fontFamily
            font.pixelSize: 36
            font.weight: Font.Medium
            color: Palette.ink
        }
        Text {
            objectName: "span"
            Layout.alignment: Qt.AlignBaseline
            text: call.next.span || ""
            font.family: Style.fontFamily
            font.pixelSize: 13
            color: Palette.muted
        }
    }
    Text {
        objectName: "title"
        Layout.fillWidth: true
        text: call.next.title || ""
        font.family: Style.fontFamily
        font.pixelSize: 17
        font.weight: Font.Medium
        color: Palette.ink
        wrapMode: Text.Wrap
    }
    RowLayout {
        objectName: "guests"
        visible: call.next.hasGuests === true
        spacing: 10
        Layout.fillWidth: true
        Faces {
            faces: call.vm.nextFaces
        }
        Text {
            objectName: "guestLine"
            Layout.fillWidth: true
            text: call.next.guestLine || ""
            font.family: Style.fontFamily
            font.pixelSize: 12
            color: Palette.muted
            maximumLineCount: 1
            elide: Text.ElideRight
        }
    }
    RowLayout {
        spacing: 8
        KaltoButton {
            id: join
            objectName: "join"
            visible: call.next.hasLink === true
            kind: "primary"
            buttonHeight: 40
            pill: false
            text: call.next.joinText || ""
            onClicked: call.vm.join()
        }
        KaltoButton {
            objectName: "openInKalto"
            kind: call.next.openKind || "secondary"
            buttonHeight: 40
            pill: false
            text: L.t("openInKalto")
            onClicked: call.vm.openNext()
        }
    }
    // Return is the join button's key.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: join.visible && call.visible
        onActivated: join.clicked()
    }
    Rectangle {
        Layout.fillWidth: true
        implicitHeight: 1
        color: Palette.plate
    }
    RowLayout {
        spacing: 8
        Layout.fillWidth: true
        CircleSymbol {
            Layout.alignment: Qt.AlignVCenter
            name: call.next.skipSymbol || "checkmark.circle"
            size: 13
            color: call.next.skipColour || Palette.success
        }
        Text {
            objectName: "skipText"
            Layout.fillWidth: true
            text: call.next.skipText || ""
            font.family: Style.fontFamily
            font.pixelSize: 12
            color: Palette.muted
            wrapMode: Text.WordWrap
        }
        // The flexible space (at least 8), with the row's spacing on both sides of it.
        Item {
            implicitWidth: 8
        }
        T.AbstractButton {
            id: skip
            objectName: "skipButton"
            text: call.next.skipButton || ""
            implicitWidth: skipLabel.implicitWidth
            implicitHeight: skipLabel.implicitHeight
            Layout.minimumWidth: skipLabel.implicitWidth
            contentItem: Text {
                id: skipLabel
                text: skip.text
                font.family: Style.fontFamily
                font.pixelSize: 12
                font.weight: Font.Medium
                font.underline: true
                color: Palette.inkSoft
                maximumLineCount: 1
            }
            onClicked: call.vm.toggleSkip()
        }
    }
}
