import Kalto.Style
import Kalto.Home
import QtQuick
import QtQuick.Layouts
import "home"

// The home window: the header, the banner while the tray icon cannot be seen, the two columns of
// cards and the version line. 776 wide; the height follows the content. A change of the in-app
// language rebuilds every view.
Rectangle {
    id: root

    required property QtObject model
    property var shell: null

    readonly property alias home: homeVm

    color: Palette.eggshell
    implicitWidth: 776
    implicitHeight: (tree.item ? tree.item.implicitHeight : 0) + (44 - Style.titleBarRoom) + 20

    HomeViewModel {
        id: homeVm
        model: root.model
    }

    Loader {
        id: tree
        objectName: "tree"
        x: 24
        y: 44 - Style.titleBarRoom // under the window manager's title bar
        width: 728
        sourceComponent: page
    }

    Connections {
        target: homeVm
        function onLanguageChanged() {
            tree.active = false
            tree.active = true
        }
    }

    Component {
        id: page

        ColumnLayout {
            spacing: 18

            HomeHeader {
                vm: homeVm
                Layout.fillWidth: true
            }
            IconHiddenBanner {
                visible: homeVm.iconHidden
                Layout.fillWidth: true
            }
            RowLayout {
                spacing: 18
                Layout.fillWidth: true

                ColumnLayout {
                    spacing: 18
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 380
                    Layout.minimumWidth: 380
                    Layout.maximumWidth: 380

                    NowCard {
                        vm: homeVm
                        Layout.fillWidth: true
                    }
                    ComingUp {
                        vm: homeVm
                        Layout.fillWidth: true
                    }
                }
                ColumnLayout {
                    spacing: 18
                    Layout.alignment: Qt.AlignTop
                    Layout.preferredWidth: 330
                    Layout.minimumWidth: 330
                    Layout.maximumWidth: 330

                    RecentList {
                        vm: homeVm
                        Layout.fillWidth: true
                    }
                    WeekCard {
                        vm: homeVm
                        Layout.fillWidth: true
                    }
                }
            }
            HomeFooter {
                vm: homeVm
                Layout.fillWidth: true
            }
        }
    }
}
