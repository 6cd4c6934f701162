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
        if (!window->isVisible() || window->type() == Qt::Popup || window->type() == Qt::ToolTip)
            continue;
        window->raise();
        last = window;
    }
    if (last)
        last->requestActivate();
}

} // namespace kalto
