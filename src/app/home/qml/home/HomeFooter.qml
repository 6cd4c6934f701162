import Kalto.Style
import QtQuick
import QtQuick.Layouts

// The version line at the right edge, selectable.
RowLayout {
    id: footer

    required property QtObject vm

    Item {
        Layout.fillWidth: true
        implicitHeight: 1
    }
    TextEdit {
        objectName: "footer"
        text: footer.vm.footer
        readOnly: true
        selectByMouse: true
        font.family: Style.fontFamily
        font.pixelSize: 11
        color: Palette.faint
        selectionColor: Palette.field
        selectedTextColor: Palette.ink
    }
}
