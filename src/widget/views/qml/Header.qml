import QtQuick
import QtQuick.Layouts
import Kalto.Widget

// The header line: the mark, the wordmark, a red dot while recording, and a text at the right.
RowLayout {
    id: header
    required property var colors
    property string wordmark: "KALTO"
    property var trailing // a text, or undefined for none
    property bool recording: false
    spacing: 5

    Mark {
        Layout.preferredWidth: 12
        Layout.preferredHeight: 12
        ink: header.colors.ink
    }
    Text {
        textFormat: Text.PlainText
        text: header.wordmark
        font.pixelSize: 9
        font.weight: Font.DemiBold
        font.letterSpacing: 0.5
        color: header.colors.muted
        Layout.minimumWidth: implicitWidth
    }
    Rectangle {
        objectName: "recordingDot"
        visible: header.recording
        Layout.preferredWidth: 7
        Layout.preferredHeight: 7
        radius: 3.5
        color: header.colors.red
    }
    Item {
        Layout.fillWidth: true
        Layout.minimumWidth: 4
    }
    Text {
        textFormat: Text.PlainText
        objectName: "headerTrailing"
        visible: header.trailing !== undefined
        text: header.trailing !== undefined ? header.trailing : ""
        font.pixelSize: 10
        font.weight: Font.Medium
        color: header.recording ? header.colors.red : header.colors.muted
        maximumLineCount: 1
        elide: Text.ElideRight
        // Its own width when there is room; it gives way (and truncates) when there is not.
        Layout.preferredWidth: implicitWidth
        Layout.minimumWidth: 0
    }
}
