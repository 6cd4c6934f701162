import QtQuick
import QtQuick.Layouts

// One entry's picture: the set-up state, or the small, medium or large layout.
Item {
    id: widgetView
    required property var host
    readonly property var view: host.view
    readonly property var colors: host.colors

    Loader {
        anchors.fill: parent
        sourceComponent: widgetView.view.state === "setUp" ? setUp
                       : widgetView.view.family === "small" ? small
                       : widgetView.view.family === "medium" ? medium : large
    }

    Component {
        id: setUp
        ColumnLayout {
            objectName: "setUp"
            spacing: 6
            Header {
                colors: widgetView.colors
                wordmark: widgetView.view.wordmark
                Layout.fillWidth: true
            }
            Item {
                Layout.fillHeight: true
            }
            Text {
                textFormat: Text.PlainText
                objectName: "setUpTitle"
                text: widgetView.view.setUp.title
                font.pixelSize: 14
                font.weight: Font.DemiBold
                color: widgetView.colors.ink
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
            Text {
                textFormat: Text.PlainText
                objectName: "setUpBody"
                text: widgetView.view.setUp.body
                font.pixelSize: 11
                color: widgetView.colors.muted
                wrapMode: Text.Wrap
                Layout.fillWidth: true
            }
        }
    }

    Component {
        id: small
        NowBlock {
            objectName: "small"
            host: widgetView.host
            now: widgetView.view.now
            wordmark: widgetView.view.wordmark
            stretch: true
        }
    }

    Component {
        id: medium
        RowLayout {
            objectName: "medium"
            spacing: 14
            NowBlock {
                host: widgetView.host
                now: widgetView.view.now
                wordmark: widgetView.view.wordmark
                stretch: true
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
            DayColumn {
                objectName: "dayColumn"
                host: widgetView.host
                column: widgetView.view.dayColumn
                Layout.fillWidth: true
                Layout.fillHeight: true
                Layout.preferredWidth: 1
                Layout.alignment: Qt.AlignTop
            }
        }
    }

    Component {
        id: large
        ColumnLayout {
            id: largeView
            objectName: "large"
            spacing: 10
            readonly property var sections: widgetView.view.sections
            NowBlock {
                host: widgetView.host
                now: widgetView.view.now
                wordmark: widgetView.view.wordmark
                stretch: false
                Layout.fillWidth: true
            }
            ColumnLayout {
                objectName: "comingUp"
                visible: largeView.sections.comingUpCaption !== undefined
                spacing: 4
                Layout.fillWidth: true
                SectionLabel {
                    colors: widgetView.colors
                    text: largeView.sections.comingUpCaption ?? ""
                    Layout.fillWidth: true
                }
                Repeater {
                    model: largeView.sections.comingUp
                    MeetingRow {
                        required property var modelData
                        host: widgetView.host
                        row: modelData
                    }
                }
            }
            ColumnLayout {
                objectName: "recent"
                visible: largeView.sections.recentCaption !== undefined
                spacing: 4
                Layout.fillWidth: true
                SectionLabel {
                    colors: widgetView.colors
                    text: largeView.sections.recentCaption ?? ""
                    Layout.fillWidth: true
                }
                Repeater {
                    model: largeView.sections.recent
                    RecentRow {
                        required property var modelData
                        host: widgetView.host
                        row: modelData
                    }
                }
            }
            Item {
                Layout.fillHeight: true
            }
            WeekRow {
                objectName: "weekRow"
                host: widgetView.host
                week: widgetView.view.week
                Layout.fillWidth: true
            }
        }
    }
}
