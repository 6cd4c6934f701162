import QtQuick

// Up to three overlapping faces.
Row {
    id: group

    required property var faces

    spacing: -6
    Accessible.ignored: true

    Repeater {
        model: group.faces
        delegate: Face {
            required property var modelData
            pictures: modelData.pictures
            initials: modelData.initials
            tint: modelData.tint
        }
    }
}
