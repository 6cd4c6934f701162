import Kalto.Style
import QtQuick

// A step of the welcome guide: a green check when done, else the number on ink (the step to do
// now) or on plate (a later step). Done wins over next.
Rectangle {
    id: mark

    required property int number
    required property bool done
    required property bool next

    readonly property var look: Style.stepMarkLook(done, next)

    implicitWidth: look.size
    implicitHeight: look.size
    width: look.size
    height: look.size
    radius: look.size / 2
    color: look.fill
    Accessible.ignored: true

    Symbol {
        anchors.centerIn: parent
        visible: mark.look.check
        name: "checkmark"
        size: 11
        weight: Font.Bold
        color: mark.look.mark
    }
    Text {
        anchors.centerIn: parent
        visible: !mark.look.check
        text: L.p("%lld", [mark.number])
        font.family: Style.fontFamily
        font.pixelSize: 13
        font.weight: Font.DemiBold
        color: mark.look.mark
    }
}
