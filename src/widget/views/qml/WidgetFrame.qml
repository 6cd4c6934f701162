import QtQuick

// The widget on the desktop: its rounded background, its content inside the margin, and a click
// anywhere that is not a button or a link opening the app's home window.
Rectangle {
    id: frame
    required property var host
    objectName: "widgetFrame"
    width: host.widgetWidth
    height: host.widgetHeight
    radius: host.radius
    color: host.colors.background

    MouseArea {
        objectName: "home"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        onClicked: frame.host.openHome()
    }
    WidgetView {
        objectName: "widgetView"
        host: frame.host
        anchors.fill: parent
        anchors.margins: frame.host.margin
    }
}
