import QtQuick

// The widget on the desktop: its rounded background, its content inside the margin, and a click
// anywhere that is not a button or a link opening the app's home window. When `movable`, a drag
// from there moves the window instead: through the window manager when it offers that, else the
// window follows the pointer itself.
Rectangle {
    id: frame
    required property var host
    property bool movable: false
    // Hands a drag to the window manager from where it was pressed (WidgetPlacer); without one, the
    // window's own system move.
    property QtObject placer: null
    property int cornerRadius: host.radius
    signal moveStarted()
    signal moveEnded()
    objectName: "widgetFrame"
    width: host.widgetWidth
    height: host.widgetHeight
    radius: cornerRadius
    color: host.colors.background

    MouseArea {
        id: area
        objectName: "home"
        anchors.fill: parent
        cursorShape: Qt.PointingHandCursor
        property point pressedAt
        property point pressedOnScreen
        property bool dragged: false // this press became a move: no click
        property bool moving: false
        property bool movedBySystem: false

        function endMove() {
            if (moving)
                frame.moveEnded()
            moving = false
            movedBySystem = false
        }

        onPressed: (mouse) => {
            pressedAt = Qt.point(mouse.x, mouse.y)
            pressedOnScreen = frame.mapToGlobal(mouse.x, mouse.y)
            dragged = false
            moving = false
            movedBySystem = false
        }
        onPositionChanged: (mouse) => {
            const window = frame.Window.window
            if (!frame.movable || !pressed || !window || movedBySystem)
                return
            const dx = mouse.x - pressedAt.x
            const dy = mouse.y - pressedAt.y
            if (!moving) {
                if (dragged || (Math.abs(dx) < Qt.styleHints.startDragDistance
                                && Math.abs(dy) < Qt.styleHints.startDragDistance))
                    return
                dragged = true
                moving = true
                frame.moveStarted()
                // From the press, not from here: the steps until the drag was recognised count too.
                if (frame.placer ? frame.placer.moveFrom(pressedOnScreen) : window.startSystemMove()) {
                    movedBySystem = true
                    return
                }
            }
            window.x += dx
            window.y += dy
        }
        onReleased: (mouse) => {
            // The last step may come with the release itself.
            const window = frame.Window.window
            if (moving && !movedBySystem && window) {
                window.x += mouse.x - pressedAt.x
                window.y += mouse.y - pressedAt.y
            }
            endMove()
        }
        onCanceled: endMove()
        onClicked: if (!dragged) frame.host.openHome()
    }
    WidgetView {
        objectName: "widgetView"
        host: frame.host
        anchors.fill: parent
        anchors.margins: frame.host.margin
    }
}
