import Kalto.Style
import QtQuick

// The product's wordmark: the bundled logo image scaled to the given height, or, without one, the
// word "kalto" in bold ink. Both texts are keys of the main table, not of the in-app language.
Item {
    id: wordmark

    property url source: "qrc:/KaltoLogo.svg"
    readonly property bool hasImage: image.status === Image.Ready

    implicitHeight: 24
    implicitWidth: hasImage && image.implicitHeight > 0
                   ? height * image.implicitWidth / image.implicitHeight
                   : fallback.implicitWidth

    Image {
        id: image
        anchors.fill: parent
        source: wordmark.source
        fillMode: Image.PreserveAspectFit
        // Kept by the item alone: a cached picture's texture outlives its window under the
        // software renderer.
        cache: false
        visible: wordmark.hasImage
        sourceSize.height: Math.max(1, wordmark.height) * 2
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
