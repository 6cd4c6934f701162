import Kalto.Style
import Kalto.Welcome
import QtQuick
import QtQuick.Layouts

// The welcome window: the three things the app needs before it records (an account, the
// microphone, the screen), each with the one button that moves it forward, and once all are in
// place a "done" button that closes the window and opens the home window. Everything comes from
// the model through the view-model; nothing is kept here.
Rectangle {
    id: root

    required property QtObject model
    property var shell: null

    readonly property alias welcome: vm

    // Closes the welcome window and asks for the home window.
    function close() {
        if (root.shell)
            root.shell.closeWelcome()
    }

    color: Palette.eggshell
    implicitWidth: 440
    implicitHeight: column.implicitHeight + (58 - Style.titleBarRoom) + 28

    WelcomeViewModel {
        id: vm
        model: root.model
    }

    // Return is the default action once everything is in place.
    Shortcut {
        sequences: ["Return", "Enter"]
        enabled: vm.ready
        onActivated: root.close()
    }

    ColumnLayout {
        id: column
        objectName: "content"
        x: 28
        y: 58 - Style.titleBarRoom // under the window manager's title bar
        width: 440 - 56
        spacing: 22

        // The head: the wordmark and the languages, then the title and the line under it.
        ColumnLayout {
            Layout.fillWidth: true
            spacing: 18
            RowLayout {
                Layout.fillWidth: true
                KaltoWordmark {
                    objectName: "wordmark"
                    Layout.preferredHeight: 28
                    Layout.preferredWidth: implicitWidth
                }
                Item {
                    Layout.fillWidth: true
                }
                LanguageSwitch {
                    objectName: "languageSwitch"
                    language: vm.language
                    onChose: code => vm.language = code
                }
            }
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 6
                Text {
                    objectName: "title"
                    Layout.fillWidth: true
                    text: vm.title
                    font.family: Style.fontFamily
                    font.pixelSize: 22
                    font.weight: Font.DemiBold
                    color: Palette.ink
                    wrapMode: Text.Wrap
                }
                Text {
                    objectName: "body"
                    Layout.fillWidth: true
                    text: vm.body
                    font.family: Style.fontFamily
                    font.pixelSize: 13
                    color: Palette.muted
                    wrapMode: Text.Wrap
                }
            }
        }

        // The steps.
        Rectangle {
            objectName: "steps"
            Layout.fillWidth: true
            implicitHeight: steps.implicitHeight + 12
            radius: 20
            color: Palette.tray
            ColumnLayout {
                id: steps
                anchors.fill: parent
                anchors.margins: 6
                spacing: 4
                Repeater {
                    model: vm.steps
                    delegate: StepRow {
                        required property var modelData
                        objectName: "step" + modelData.number
                        number: modelData.number
                        title: modelData.title
                        detail: modelData.detail
                        done: modelData.done
                        next: modelData.next
                        button: L.t(modelData.buttonKey)
                        onAction: vm.act(modelData.action)
                    }
                }
            }
        }

        // The tray icon cannot be seen: where to find the app instead.
        Rectangle {
            objectName: "hiddenNotice"
            visible: vm.showHiddenNotice
            Layout.fillWidth: true
            implicitHeight: notice.implicitHeight + 28
            radius: 16
            color: Palette.warningSoft
            ColumnLayout {
                id: notice
                anchors.fill: parent
                anchors.margins: 14
                spacing: 4
                Text {
                    Layout.fillWidth: true
                    text: L.t("iconHiddenTitle")
                    font.family: Style.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Palette.warning
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: L.t("iconHiddenBody")
                    font.family: Style.fontFamily
                    font.pixelSize: 12
                    color: Palette.inkSoft
                    wrapMode: Text.Wrap
                }
            }
        }

        // The foot: "done" once ready, else the note on privacy.
        KaltoButton {
            objectName: "done"
            visible: vm.ready
            Layout.alignment: Qt.AlignHCenter // at its own size, centred in the full width
            kind: "primary"
            buttonHeight: 40
            pill: false
            text: L.t("done")
            onClicked: root.close()
        }
        Text {
            objectName: "privateNote"
            visible: !vm.ready
            Layout.fillWidth: true
            text: L.t("privateNote")
            font.family: Style.fontFamily
            font.pixelSize: 12
            color: Palette.muted
            wrapMode: Text.Wrap
        }
    }
}
