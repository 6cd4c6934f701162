import QtQuick
import QtQuick.Layouts

// gap(n): a flexible space of at least n when the block stretches, else a fixed strip 4 high.
Item {
    property int size: 0
    property bool stretch: true
    Layout.fillHeight: stretch
    Layout.minimumHeight: stretch ? size : 4
    Layout.preferredHeight: stretch ? size : 4
    Layout.maximumHeight: stretch ? Number.POSITIVE_INFINITY : 4
}
