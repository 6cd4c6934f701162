import Kalto.Style
import QtQuick
import QtQuick.Layouts

// The warning shown while the tray icon cannot be seen.
Rectangle {
    id: banner

    objectName: "banner"
    implicitWidth: row.implicitWidth + 28
    implicitHeight: row.implicitHeight + 28
    radius: 16
    color: Palette.warningSoft

    RowLayout {
        id: row
        anchors.fill: parent
        anchors.margins: 14
        spacing: 12

        Symbol {
            Layout.alignment: Qt.AlignTop
            Layout.preferredWidth: 14
            Layout.preferredHeight: 14
            name: "exclamationmark.triangle"
            size: 14
            weight: Font.DemiBold
            color: Palette.warning
        }
        ColumnLayout {
            Layout.fillWidth: true
            Layout.alignment: Qt.AlignTop
            spacing: 3
            Text {
                objectName: "bannerTitle"
                Layout.fillWidth: true
                text: L.t("iconHiddenTitle")
                font.family: Style.fontFamily
                font.pixelSize: 13
                font.weight: Font.DemiBold
                color: Palette.ink
                wrapMode: Text.WordWrap
            }
            Text {
                Layout.fillWidth: true
                text: L.t("iconHiddenBody")
                font.family: Style.fontFamily
                font.pixelSize: 12
                color: Palette.inkSoft
                wrapMode: Text.WordWrap
            }
        }
    }
}
