import QtQuick

// The widget's own window: frameless, transparent around the rounded background. A drag on the
// widget moves it; the program keeps where it was left (`placer`). Where nothing can be
// transparent, the program cuts the window to the rounded shape and the background is drawn square
// inside it (`squareCorners`), so no black corners show.
Window {
    id: window
    required property var host
    property QtObject placer: null
    property bool squareCorners: false
    width: host.widgetWidth
    height: host.widgetHeight
    color: "transparent"
    title: host.displayName

    WidgetFrame {
        host: window.host
        movable: true
        placer: window.placer
        cornerRadius: window.squareCorners ? 0 : window.host.radius
        onMoveStarted: if (window.placer) window.placer.moveStarted()
        onMoveEnded: if (window.placer) window.placer.moveEnded()
    }
}
