#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace kalto {

// The call rules key on reverse-DNS application ids. Linux gives other identities; these
// pure, table-driven functions turn each of them into such an id when it is a known one.
enum class IdentityKind {
    pulseAppId, // a sound stream's "application.id" (may already be reverse-DNS)
    flatpakId,  // a Flatpak application id ("us.zoom.Zoom")
    desktopId,  // a desktop file id from a snap or systemd scope ("google-chrome.desktop", "firefox_firefox")
    executable, // an executable name or path ("zoom", "/opt/google/chrome/chrome")
    wmClass,    // either part of an X window's WM_CLASS ("Google-chrome", "zoom")
};

std::optional<QString> linuxAppId(IdentityKind kind, QStringView identity);

} // namespace kalto
