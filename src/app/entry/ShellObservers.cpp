/*
 * Gathers Qt's separate screen and activation signals into two callbacks. Screens are watched one
 * by one, those present at construction and those added later, and every change ends in the same
 * parameterless call, so the receiver has to read the new layout itself.
 */
#include "app/entry/ShellObservers.h"

#include <QGuiApplication>
#include <QScreen>

namespace kalto {

ShellObservers::ShellObservers(QObject *parent) : QObject(parent) {
    auto *app = qGuiApp;
    connect(app, &QGuiApplication::screenAdded, this, [this](QScreen *screen) {
        // The loop below covers only the screens that exist now; without this, changes to a later
        // one would go unnoticed.
        watchScreen(screen);
        screensChanged();
    });
    connect(app, &QGuiApplication::screenRemoved, this, &ShellObservers::screensChanged);
    connect(app, &QGuiApplication::primaryScreenChanged, this, &ShellObservers::screensChanged);
    for (QScreen *screen : QGuiApplication::screens())
        watchScreen(screen);
    connect(app, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive)
            appShown();
    });
}

void ShellObservers::watchScreen(QScreen *screen) {
    connect(screen, &QScreen::geometryChanged, this, &ShellObservers::screensChanged);
    connect(screen, &QScreen::availableGeometryChanged, this, &ShellObservers::screensChanged);
}

void ShellObservers::screensChanged() {
    // The callbacks may be unset; the notice is then dropped.
    if (onScreensChanged)
        onScreensChanged();
}

void ShellObservers::appShown() {
    if (onBecameActive)
        onBecameActive();
}

} // namespace kalto
