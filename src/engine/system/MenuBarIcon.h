#pragma once

#include "engine/system/IMenuBarProbe.h"

#include <QRectF>
#include <QString>

#include <optional>

// Whether the app's tray item can be seen and whether its label has room, as pure functions of what
// the tray reports. On Linux a tray icon shows an icon and no text (the label goes into the tooltip
// and the menu); with no system tray the item is hidden; a tray that gives no geometry (a
// StatusNotifierItem) counts as shown, with no frame; no screen has a notch band.
namespace kalto::MenuBarIcon {

// The item cannot be seen: no tray, not visible, off its screen, or in the notch band.
bool hidden(const MenuBarProbeInput &input);
// The item sits in the notch band or reaches past the left or right edge of its screen (or of the
// main screen when its own is unknown).
bool noRoom(const MenuBarProbeInput &input);
// The item's frame, or none (no tray, or a tray that gives no geometry).
std::optional<QRectF> frame(const MenuBarProbeInput &input);

// A frame for the log: "x,y w×h" with shortest decimals, or "none".
QString frameText(const std::optional<QRectF> &frame);

} // namespace kalto::MenuBarIcon
