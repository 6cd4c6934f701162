/*
 * Turns a tray icon's state and the screens around it into the plain values of a menu bar probe.
 * `probe` reads the live icon and desktop, then leaves the decisions to the static `input`, which
 * takes everything as arguments.
 */
#include "app/tray/TrayProbe.h"

#include <QGuiApplication>
#include <QScreen>

namespace kalto {

TrayProbe::TrayProbe(const QSystemTrayIcon &tray) : m_tray(tray) {}

ProbeScreen TrayProbe::probeScreen(const QScreen &screen) {
    return ProbeScreen{screen.geometry(), {}, {}};
}

MenuBarProbeInput TrayProbe::input(bool trayAvailable, bool shown, const QRect &geometry,
                                   const QScreen *screen, const QScreen *mainScreen) {
    MenuBarProbeInput input;
    input.trayAvailable = trayAvailable;
    input.visible = trayAvailable && shown;
    if (input.visible && geometry.isValid() && !geometry.isEmpty())
        input.frame = QRectF(geometry);
    if (screen)
        input.screen = probeScreen(*screen);
    if (mainScreen)
        input.mainScreen = probeScreen(*mainScreen);
    return input;
}

MenuBarProbeInput TrayProbe::probe() {
    const QRect geometry = m_tray.geometry();
    // The icon's centre picks the screen, so an icon without a usable geometry is reported with
    // none.
    const QScreen *screen =
        geometry.isValid() && !geometry.isEmpty() ? QGuiApplication::screenAt(geometry.center()) : nullptr;
    return input(QSystemTrayIcon::isSystemTrayAvailable(), m_tray.isVisible(), geometry, screen,
                 QGuiApplication::primaryScreen());
}

} // namespace kalto
