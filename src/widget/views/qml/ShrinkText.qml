import QtQuick
import QtQuick.Layouts

// One line of text that shrinks down to `minimumScale` of its size to fit, then truncates.
Item {
    id: shrink
    property alias text: label.text
    property alias font: label.font
    property alias color: label.color
    property real minimumScale: 0.7
    readonly property real factor: width <= 0 || metrics.advanceWidth <= width
                                   ? 1 : Math.max(minimumScale, width / metrics.advanceWidth)
    readonly property bool truncated: label.truncated
    implicitWidth: metrics.advanceWidth
    implicitHeight: label.implicitHeight * factor
    Layout.fillWidth: true

    TextMetrics {
        id: metrics
        font: label.font
        text: label.text
    }
    Text {
        id: label
        width: shrink.width / shrink.factor
        maximumLineCount: 1
        elide: Text.ElideRight
        transformOrigin: Item.TopLeft
        scale: shrink.factor
    }
}
