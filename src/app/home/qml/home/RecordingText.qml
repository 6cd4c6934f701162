import Kalto.Style
import QtQuick
import QtQuick.Layouts

// A recording's title, then its day and length.
ColumnLayout {
    id: text

    required property string title
    required property string detail

    spacing: 1

    Text {
        objectName: "title"
        Layout.fillWidth: true
        text: text.title
        font.family: Style.fontFamily
        font.pixelSize: 13
        font.weight: Font.Medium
        color: Palette.ink
        maximumLineCount: 1
        elide: Text.ElideRight
    }
    Text {
        objectName: "detail"
        Layout.fillWidth: true
        text: text.detail
        font.family: Style.fontFamily
        font.pixelSize: 12
        color: Palette.muted
        maximumLineCount: 1
        elide: Text.ElideRight
    }
}
