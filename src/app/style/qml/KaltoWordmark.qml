import Kalto.Style
import QtQuick

// The product's wordmark: the bundled logo image scaled to the given height, or, without one, the
// word "kalto" in bold ink. Both texts are keys of the main table, not of the in-app language.
Item {
    id: wordmark

    property url source: "qrc:/KaltoLogo.svg"
    readonly property bool hasImage: picture.ready

    implicitHeight: 24
    implicitWidth: hasImage && picture.pictureSize.height > 0
                   ? height * picture.pictureSize.width / picture.pictureSize.height
                   : fallback.implicitWidth

    WordmarkPicture {
        id: picture
        anchors.fill: parent
        source: wordmark.source
        visible: wordmark.hasImage
        Accessible.role: Accessible.Graphic
        Accessible.name: L.p("Kalto", [])
    }
    Text {
        id: fallback
        anchors.verticalCenter: parent.verticalCenter
        visible: !wordmark.hasImage
        text: L.p("kalto", [])
        font.family: Style.fontFamily
        font.pixelSize: 24
        font.weight: Font.Bold
        color: Palette.ink
    }
}
