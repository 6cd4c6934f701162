import QtQuick

// A caption: upper case (the text comes upper-cased), 9 semibold, tracking 0.5, muted.
Text {
    textFormat: Text.PlainText
    required property var colors
    font.pixelSize: 9
    font.weight: Font.DemiBold
    font.letterSpacing: 0.5
    color: colors.muted
    maximumLineCount: 1
    elide: Text.ElideRight
}
