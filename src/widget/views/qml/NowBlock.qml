import QtQuick
import QtQuick.Layouts
import Kalto.Widget

// The recording, the next meeting, or nothing next, with its action pill.
Loader {
    id: nowBlock
    required property var host
    required property var now
    property string wordmark: "KALTO"
    property bool stretch: true
    readonly property var colors: host.colors

    sourceComponent: nowBlock.now.state === "recording" ? recording
                   : nowBlock.now.state === "next" ? next : nothing

    Component {
        id: recording
        ColumnLayout {
            objectName: "recordingBlock"
            spacing: 4
            Header {
                colors: nowBlock.colors
                wordmark: nowBlock.wordmark
                trailing: nowBlock.now.header.trailing
                recording: true
                Layout.fillWidth: true
            }
            Text {
                textFormat: Text.PlainText
                id: timer
                objectName: "timer"
                property int tick: 0
                text: { tick; return nowBlock.host.timerText(nowBlock.now.since) }
                font.pixelSize: 28
                font.weight: Font.Medium
                color: nowBlock.colors.red
                maximumLineCount: 1
                Layout.topMargin: 4
                Timer {
                    interval: 1000
                    running: true
                    repeat: true
                    onTriggered: timer.tick++
                }
            }
            Text {
                textFormat: Text.PlainText
                objectName: "title"
                text: nowBlock.now.title
                font.pixelSize: 12
                font.weight: Font.Medium
                color: nowBlock.colors.ink
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Gap { size: 6; stretch: nowBlock.stretch }
            Pill {
                objectName: "action"
                colors: nowBlock.colors
                text: nowBlock.now.action.text
                symbol: nowBlock.now.action.symbol
                ghost: nowBlock.now.action.ghost
                accessibleName: nowBlock.host.stopRecordingTitle
                onActivated: nowBlock.host.runIntent(nowBlock.now.action.intent)
            }
        }
    }

    Component {
        id: next
        ColumnLayout {
            objectName: "nextBlock"
            spacing: 4
            Header {
                colors: nowBlock.colors
                wordmark: nowBlock.wordmark
                trailing: nowBlock.now.header.trailing
                Layout.fillWidth: true
            }
            ShrinkText {
                objectName: "when"
                text: nowBlock.now.big
                font.pixelSize: 28
                font.weight: Font.Medium
                color: nowBlock.colors.ink
                Layout.topMargin: 4
            }
            Text {
                textFormat: Text.PlainText
                objectName: "title"
                text: nowBlock.now.title
                font.pixelSize: 12
                font.weight: Font.Medium
                color: nowBlock.colors.ink
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Text {
                textFormat: Text.PlainText
                objectName: "guests"
                visible: nowBlock.now.guests !== undefined
                text: nowBlock.now.guests !== undefined ? nowBlock.now.guests : ""
                font.pixelSize: 10
                color: nowBlock.colors.muted
                maximumLineCount: 1
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Gap { size: 6; stretch: nowBlock.stretch }
            Pill {
                objectName: "action"
                visible: nowBlock.now.action !== undefined
                colors: nowBlock.colors
                text: visible ? nowBlock.now.action.text : ""
                symbol: visible ? nowBlock.now.action.symbol : ""
                ghost: visible && nowBlock.now.action.ghost
                onActivated: nowBlock.host.openLink(nowBlock.now.action.link)
            }
        }
    }

    Component {
        id: nothing
        ColumnLayout {
            objectName: "nothingBlock"
            spacing: 4
            Header {
                colors: nowBlock.colors
                wordmark: nowBlock.wordmark
                Layout.fillWidth: true
            }
            Gap { size: 4; stretch: nowBlock.stretch }
            Text {
                textFormat: Text.PlainText
                objectName: "title"
                text: nowBlock.now.title
                font.pixelSize: 15
                font.weight: Font.Medium
                color: nowBlock.colors.ink
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                textFormat: Text.PlainText
                objectName: "body"
                text: nowBlock.now.body
                font.pixelSize: 11
                color: nowBlock.colors.muted
                wrapMode: Text.Wrap
                maximumLineCount: 2
                elide: Text.ElideRight
                Layout.fillWidth: true
            }
            Gap { size: 6; stretch: nowBlock.stretch }
            Pill {
                objectName: "action"
                colors: nowBlock.colors
                text: nowBlock.now.action.text
                symbol: nowBlock.now.action.symbol
                ghost: nowBlock.now.action.ghost
                accessibleName: nowBlock.host.recordNowTitle
                onActivated: nowBlock.host.runIntent(nowBlock.now.action.intent)
            }
        }
    }
}
