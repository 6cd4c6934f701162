#pragma once

#include <QRectF>

#include <optional>

namespace kalto {

// One screen as the room probe sees it, in the window system's screen coordinates.
struct ProbeScreen {
    QRectF frame;
    // The parts of the top edge left and right of a camera housing; both present only on a screen
    // with a notch (never on Linux).
    std::optional<QRectF> topLeftArea;
    std::optional<QRectF> topRightArea;

    bool operator==(const ProbeScreen &) const = default;
};

// What the app's tray (menu-bar) item looks like right now: the input of the room probe's pure
// functions (MenuBarIcon).
struct MenuBarProbeInput {
    // A system tray is there to hold the item (on Linux: QSystemTrayIcon::isSystemTrayAvailable()).
    bool trayAvailable = false;
    // The item exists and is visible (not hidden, not occluded).
    bool visible = false;
    // The item's frame. A tray that gives no geometry (a StatusNotifierItem) gives none.
    std::optional<QRectF> frame;
    // The screen the item is on, and the main screen; none when unknown.
    std::optional<ProbeScreen> screen;
    std::optional<ProbeScreen> mainScreen;

    bool operator==(const MenuBarProbeInput &) const = default;
};

// Reads the tray item's state. Main thread only; cheap (called every other second).
class IMenuBarProbe {
  public:
    virtual ~IMenuBarProbe() = default;
    virtual MenuBarProbeInput probe() = 0;
};

} // namespace kalto
