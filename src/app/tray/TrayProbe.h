#pragma once

#include "engine/system/IMenuBarProbe.h"

#include <QRect>
#include <QSystemTrayIcon>

#include <functional>

class QScreen;

namespace kalto {

// The room probe's view of the app's real tray icon. A tray that is not there (no tray host, as
// under a bare X server) makes the icon hidden. A StatusNotifier host gives no geometry: the icon
// then has no frame, and there is no notch on Linux.
class TrayProbe final : public IMenuBarProbe {
  public:
    explicit TrayProbe(const QSystemTrayIcon &tray);
    MenuBarProbeInput probe() override;

    // The same from plain values: whether a tray host is there, whether the icon is shown, its
    // geometry (empty when unknown), the screen holding it and the main screen.
    static MenuBarProbeInput input(bool trayAvailable, bool shown, const QRect &geometry,
                                   const QScreen *screen, const QScreen *mainScreen);
    static ProbeScreen probeScreen(const QScreen &screen);

  private:
    const QSystemTrayIcon &m_tray;
};

} // namespace kalto
