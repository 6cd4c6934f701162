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

    // The frame stacks its parts with positioners, which place them again whenever one changes
    // its size or shows or hides. Nested Quick Layouts would not: a layout invalidated while the
    // layout around it is still being completed (a wrapping text settling on its width when the
    // tree is first arranged) keeps the size hints of that first arrangement and passes no later
    // change on. So each card's own layout is an outermost one, which lays itself out again.
    Component {
        id: page

        Column {
            width: 728
            spacing: 18

            HomeHeader {
                vm: homeVm
                width: parent.width
            }
            IconHiddenBanner {
                visible: homeVm.iconHidden
                width: parent.width
            }
            Row {
                spacing: 18

                Column {
                    width: 380
                    spacing: 18

                    NowCard {
                        vm: homeVm
                        width: parent.width
                    }
                    ComingUp {
                        vm: homeVm
                        width: parent.width
                    }
                }
                Column {
                    width: 330
                    spacing: 18

                    RecentList {
                        vm: homeVm
                        width: parent.width
                    }
                    WeekCard {
                        vm: homeVm
                        width: parent.width
                    }
                }
            }
            HomeFooter {
                vm: homeVm
                width: parent.width
            }
        }
    }
}
