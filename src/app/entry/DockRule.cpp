/*
 * Holds the decisions about taskbar presence and the launcher menu as plain functions of their
 * inputs, without state or side effects. The caller supplies the windows, the current policy and
 * whether a capture runs, and applies the answer itself.
 */
#include "app/entry/DockRule.h"

namespace kalto {

std::optional<ActivationPolicy> dockRule(std::span<const ShellWindow> windows, bool iconHidden,
                                         ActivationPolicy current) {
    for (const ShellWindow &window : windows)
        if (window.exists && !window.closing && window.visible)
            return std::nullopt;
    const ActivationPolicy wanted = iconHidden ? ActivationPolicy::regular : ActivationPolicy::accessory;
    // An empty result means "leave it", so the caller does not set the same policy twice.
    if (wanted == current)
        return std::nullopt;
    return wanted;
}

std::vector<DockMenuItem> dockMenu(bool capturing) {
    return {
        {QStringLiteral("openApp"), DockAction::openApp},
        {capturing ? QStringLiteral("stopAndSave") : QStringLiteral("recordNow"), DockAction::recordOrStop},
        {QStringLiteral("settings"), DockAction::settings}};
}

DockChoice dockChoice(DockAction action, bool capturingAtClick) {
    switch (action) {
    case DockAction::openApp:
        return DockChoice::showHome;
    case DockAction::recordOrStop:
        // Takes the state at the click, which may differ from the one dockMenu used for the title.
        return capturingAtClick ? DockChoice::stopAndSave : DockChoice::recordNow;
    case DockAction::settings:
        return DockChoice::showSettings;
    }
    return DockChoice::showHome;
}

} // namespace kalto
