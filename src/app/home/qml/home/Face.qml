import Kalto.Style
import Kalto.Home
import QtQuick

// One face: its pictures tried in order (a failed load moves on to the next), the initials on the
// tint meanwhile and for good when none loads; ringed in eggshell.
Item {
    id: face

    required property var pictures
    required property string initials
    required property color tint
    property int tried: 0

    readonly property bool pictureShown: picture.status === FacePicture.Ready

    objectName: "face"
    width: 24
    height: 24
    implicitWidth: 24
    implicitHeight: 24

    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: face.tint
        visible: !face.pictureShown
        Text {
            objectName: "initials"
            anchors.centerIn: parent
            text: face.initials
            font.family: Style.fontFamily
            font.pixelSize: 9
            font.weight: Font.DemiBold
            color: "white"
        }
    }
    FacePicture {
        id: picture
        anchors.fill: parent
        source: face.tried < face.pictures.length ? face.pictures[face.tried] : ""
        visible: face.pictureShown
        onStatusChanged: if (status === FacePicture.Error) face.tried += 1
    }
    Rectangle {
        anchors.fill: parent
        radius: width / 2
        color: "transparent"
        border.width: 2
        border.color: Palette.eggshell
    }
}
