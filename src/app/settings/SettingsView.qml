import Kalto.Style
import Kalto.Settings
import QtQuick
import QtQuick.Layouts
import QtQuick.Templates as T

// The settings window: the recording switches, opening at login, the language, and the accounts.
// Everything comes from the model through the view-model; nothing is kept here.
Rectangle {
    id: root

    required property QtObject model
    property var shell: null

    readonly property alias settings: vm

    color: Palette.eggshell
    implicitWidth: 440
    implicitHeight: column.implicitHeight + (48 - Style.titleBarRoom) + 28

    SettingsViewModel {
        id: vm
        model: root.model
    }

    // A row's card: 14 left and right, 12 top and bottom, on eggshell, radius 16, full width.
    component RowStyle: Rectangle {
        default property alias content: inner.data
        Layout.fillWidth: true
        implicitWidth: 100
        implicitHeight: inner.implicitHeight + 24
        radius: 16
        color: Palette.eggshell
        Item {
            id: inner
            anchors.fill: parent
            anchors.leftMargin: 14
            anchors.rightMargin: 14
            anchors.topMargin: 12
            anchors.bottomMargin: 12
            implicitHeight: childrenRect.height
        }
    }

    // A titled group of rows.
    component Tray: ColumnLayout {
        id: tray
        required property string title
        default property alias content: rows.data
        Layout.fillWidth: true
        spacing: 8
        Text {
            Layout.leftMargin: 4
            text: tray.title.toUpperCase()
            font.family: Style.fontFamily
            font.pixelSize: 11
            font.weight: Font.DemiBold
            color: Palette.muted
        }
        Rectangle {
            Layout.fillWidth: true
            implicitHeight: rows.implicitHeight + 12
            radius: 20
            color: Palette.tray
            ColumnLayout {
                id: rows
                anchors.fill: parent
                anchors.margins: 6
                spacing: 4
            }
        }
    }

    // A labelled switch, tinted ink.
    component SwitchRow: RowStyle {
        id: switchRow
        required property string title
        required property string detail
        required property bool isOn
        signal toggled(bool on)
        RowLayout {
            width: parent.width
            spacing: 12
            ColumnLayout {
                Layout.fillWidth: true
                spacing: 2
                Text {
                    Layout.fillWidth: true
                    text: switchRow.title
                    font.family: Style.fontFamily
                    font.pixelSize: 14
                    font.weight: Font.DemiBold
                    color: Palette.ink
                    wrapMode: Text.Wrap
                }
                Text {
                    Layout.fillWidth: true
                    text: switchRow.detail
                    font.family: Style.fontFamily
                    font.pixelSize: 12
                    color: Palette.muted
                    wrapMode: Text.Wrap
                }
            }
            T.Switch {
                id: toggle
                objectName: "switch"
                checked: switchRow.isOn
                implicitWidth: 40
                implicitHeight: 24
                Accessible.name: switchRow.title
                onToggled: switchRow.toggled(checked)
                indicator: Rectangle {
                    implicitWidth: 40
                    implicitHeight: 24
                    radius: 12
                    color: toggle.checked ? Palette.ink : Palette.field
                    Rectangle {
                        x: toggle.checked ? parent.width - width - 2 : 2
                        y: 2
                        width: 20
                        height: 20
                        radius: 10
                        color: "white"
                    }
                }
            }
        }
    }

    ColumnLayout {
        id: column
        objectName: "content"
        x: 28
        y: 48 - Style.titleBarRoom // under the window manager's title bar
        width: 440 - 56
        spacing: 18

        Text {
            objectName: "title"
            text: L.t("settingsTitle")
            font.family: Style.fontFamily
            font.pixelSize: 20
            font.weight: Font.DemiBold
            color: Palette.ink
        }

        Tray {
            objectName: "recordingTray"
            title: L.t("settingsRecording")
            SwitchRow {
                objectName: "autoRecordRow"
                title: L.t("autoRecord")
                detail: L.t("autoRecordBody")
                isOn: vm.autoRecord
                onToggled: on => vm.autoRecord = on
            }
            SwitchRow {
                objectName: "recordScreenRow"
                title: L.t("recordScreen")
                detail: L.t("recordScreenBody")
                isOn: vm.recordScreen
                onToggled: on => vm.recordScreen = on
            }
            SwitchRow {
                objectName: "openAtLoginRow"
                title: L.t("openAtLogin")
                detail: L.t("openAtLoginBody")
                isOn: vm.openAtLogin
                onToggled: on => vm.openAtLogin = on
            }
            RowStyle {
                objectName: "languageRow"
                RowLayout {
                    width: parent.width
                    Text {
                        text: L.t("language")
                        font.family: Style.fontFamily
                        font.pixelSize: 14
                        font.weight: Font.DemiBold
                        color: Palette.ink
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
            }
        }

        Tray {
            objectName: "accountsTray"
            title: L.t("settingsAccounts")
            Repeater {
                model: vm.accounts
                delegate: RowStyle {
                    id: accountRow
                    required property var modelData
                    objectName: "account:" + modelData.id
                    RowLayout {
                        width: parent.width
                        spacing: 12
                        ColumnLayout {
                            spacing: 2
                            Text {
                                objectName: "name"
                                text: accountRow.modelData.name
                                font.family: Style.fontFamily
                                font.pixelSize: 14
                                font.weight: Font.DemiBold
                                color: Palette.ink
                            }
                            Text {
                                objectName: "detail"
                                visible: accountRow.modelData.hasDetail
                                text: accountRow.modelData.detail
                                font.family: Style.fontFamily
                                font.pixelSize: 12
                                color: Palette.muted
                            }
                        }
                        Item {
                            Layout.fillWidth: true
                            Layout.minimumWidth: 8
                        }
                        KaltoButton {
                            objectName: "disconnect"
                            kind: "secondary"
                            buttonHeight: 32
                            pill: false
                            text: L.t("disconnect")
                            onClicked: vm.disconnect(accountRow.modelData.id)
                        }
                    }
                }
            }
            KaltoButton {
                objectName: "addAccount"
                Layout.topMargin: 4
                Layout.bottomMargin: 4
                kind: "plain"
                buttonHeight: 32
                pill: false
                text: vm.addAccountText
                onClicked: vm.addAccount()
            }
        }
    }
}
