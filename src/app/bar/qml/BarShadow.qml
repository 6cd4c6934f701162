import Kalto.Style
import QtQuick

// A soft shadow under a capsule, drawn as stacked translucent capsules (a blur of `radius` points,
// `offsetY` down, black at `strength` in total at the centre).
Item {
    id: shadow

    required property real radius
    required property real offsetY
    required property real strength
    readonly property int steps: Math.max(2, Math.ceil(radius))

    Repeater {
        model: shadow.steps
        delegate: Rectangle {
            required property int index
            readonly property real spread: shadow.radius * (1 - index / shadow.steps)
            x: -spread
            y: shadow.offsetY - spread
            width: shadow.width + 2 * spread
            height: shadow.height + 2 * spread
            radius: height / 2
            color: Qt.rgba(0, 0, 0, shadow.strength / shadow.steps)
        }
    }
}
