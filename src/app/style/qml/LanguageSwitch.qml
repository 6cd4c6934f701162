import Kalto.Style
import QtQuick
import QtQuick.Templates as T

// The English/French capsules. `language` is the current code (bind it to the model's language);
// a click emits `chose(code)`, whose handler sets the bound language.
Rectangle {
    id: languageSwitch

    required property string language
    property var codes: LanguageTables.codes
    signal chose(string code)

    implicitWidth: row.implicitWidth + 4
    implicitHeight: row.implicitHeight + 4
    radius: height / 2
    color: Palette.tray

    Row {
        id: row
        anchors.centerIn: parent
        spacing: 2

        Repeater {
            model: languageSwitch.codes
            delegate: T.AbstractButton {
                id: capsule
                required property string modelData
                readonly property bool selected: modelData === languageSwitch.language
                width: 30
                height: 22
                implicitWidth: 30
                implicitHeight: 22
                Accessible.name: modelData.toUpperCase()
                Accessible.selected: selected
                onClicked: languageSwitch.chose(modelData)

                background: Item {
                    // A one-point shadow below the selected capsule.
                    Rectangle {
                        y: 1
                        width: parent.width
                        height: parent.height
                        radius: height / 2
                        color: Qt.rgba(0, 0, 0, capsule.selected ? 0.08 : 0)
                    }
                    Rectangle {
                        anchors.fill: parent
                        radius: height / 2
                        color: capsule.selected ? Palette.eggshell : "transparent"
                    }
                }
                contentItem: Text {
                    text: capsule.modelData.toUpperCase()
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                    font.family: Style.fontFamily
                    font.pixelSize: 11
                    font.weight: Font.DemiBold
                    color: capsule.selected ? Palette.ink : Palette.muted
                }
            }
        }
    }
}
