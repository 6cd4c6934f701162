#pragma once

#include <QString>

#include <optional>
#include <span>
#include <vector>

#include "app/entry/CommandLine.h"

namespace kalto {

// Whether the app shows as a regular app (with a taskbar/Dock entry) or as a tray-only app. Linux
// has no Dock: the app keeps the policy it would have, tested and logged, and nothing shows it.
enum class ActivationPolicy { regular, accessory };

// One of the app's three windows (welcome, settings, home) as the rule sees it.
struct ShellWindow {
    bool exists = false;
    bool closing = false; // the window that announced it will close
    bool visible = false;
};

// The policy to set after a window closes or the tray icon's visibility changes; nothing when the
// policy stays. While a window counts as shown (it exists, is not the closing one and is visible),
// nothing changes; otherwise the app is regular while the tray icon cannot be seen (the taskbar
// entry stays as the way in) and tray-only when it can.
std::optional<ActivationPolicy> dockRule(std::span<const ShellWindow> windows, bool iconHidden,
                                         ActivationPolicy current);

// The launcher menu that stands for the Dock menu, built at the moment it is asked for: the second
// entry reads "stopAndSave" while a capture runs, else "recordNow".
struct DockMenuItem {
    QString key; // the string-table key of its title
    DockAction action;
    bool operator==(const DockMenuItem &) const = default;
};
std::vector<DockMenuItem> dockMenu(bool capturing);

// What an entry does, decided at the click: the record entry stops and saves when a capture runs at
// that moment, else records now.
enum class DockChoice { showHome, stopAndSave, recordNow, showSettings };
DockChoice dockChoice(DockAction action, bool capturingAtClick);

} // namespace kalto
