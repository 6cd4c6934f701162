import QtQuick
import QtQuick.Layouts

// One line of text that shrinks down to `minimumScale` of its size to fit, then truncates.
Item {
    id: shrink
    property alias text: label.text
    property alias font: label.font
    property alias color: label.color
    property real minimumScale: 0.7
    // The text's own width at full size (Text keeps its natural width as implicitWidth when elided).
    readonly property real natural: label.implicitWidth
    readonly property real factor: width <= 0 || natural <= width ? 1 : Math.max(minimumScale, width / natural)
    readonly property bool truncated: label.truncated
    implicitWidth: natural
    implicitHeight: label.implicitHeight * factor
    Layout.fillWidth: true

    Text {
        textFormat: Text.PlainText
        id: label
        // Half a pixel of slack keeps a text that fits exactly from being cut by rounding.
        width: shrink.width / shrink.factor + (shrink.factor > shrink.minimumScale ? 0.5 : 0)
        maximumLineCount: 1
        elide: Text.ElideRight
        transformOrigin: Item.TopLeft
        scale: shrink.factor
    }
}
