#include "engine/system/DesktopUrlOpener.h"

#include <QDesktopServices>
#include <QGuiApplication>
#include <QWindow>

namespace kalto {

void DesktopUrlOpener::open(const QUrl &url) {
    QDesktopServices::openUrl(url); // the answer is not looked at
}

void activateApp() {
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return;
    QWindow *last = nullptr;
    const auto windows = QGuiApplication::topLevelWindows();
    for (QWindow *window : windows) {
        // Only the app's own windows: not a menu or a tooltip, nor a window that takes no focus (the
        // recording bar) or that no window manager handles (the tray icon's).
        if (!window->isVisible() || window->type() == Qt::Popup || window->type() == Qt::ToolTip ||
            window->flags().testAnyFlags(Qt::WindowDoesNotAcceptFocus | Qt::BypassWindowManagerHint))
            continue;
        window->raise();
        last = window;
    }
    if (last)
        last->requestActivate();
}

} // namespace kalto
