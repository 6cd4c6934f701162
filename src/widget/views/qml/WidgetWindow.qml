import QtQuick

// The widget's own window: frameless, transparent around the rounded background.
Window {
    id: window
    required property var host
    width: host.widgetWidth
    height: host.widgetHeight
    color: "transparent"
    title: host.displayName

    WidgetFrame {
        host: window.host
    }
}
