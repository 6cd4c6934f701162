#pragma once

#include <QString>

class QWindow;

namespace kalto::x11 {

// What the app writes for the window manager about its own windows, on an X server (the xcb
// platform). Elsewhere (offscreen, Wayland) every call does nothing and says false.

// Whether the app's windows are on an X server.
bool available();

// Names the window exactly `title` in both _NET_WM_NAME and WM_NAME. Qt's own title on X appends
// the application's display name ("Kalto — Kalto Recorder") and is written whenever Qt makes the
// native window, also anew when a closed window is shown again: this is called after that, at
// every show. Makes the native window when needed.
bool setShownTitle(QWindow &window, const QString &title);

// From now on, every window of the app without a title of its own (the recording bar, the tray
// icon's window in an XEmbed tray, the menus) is named `name` in both _NET_WM_NAME and WM_NAME as
// soon as Qt makes its X window: Qt would leave its WM_NAME empty. Windows with a title keep it.
void nameUntitledWindows(const QString &name);

// Puts the window on every desktop (workspace): _NET_WM_DESKTOP 0xFFFFFFFF and the
// _NET_WM_STATE_STICKY state. Before the window is mapped these are its properties, which the
// window manager reads when it maps it (and Qt keeps when it writes its own states); once mapped,
// they are requests to the window manager, as EWMH asks. Makes the native window when needed.
bool putOnAllDesktops(QWindow &window);

// Asks a compositing manager to draw no shadow of its own for the window, which draws its own:
// _COMPTON_SHADOW = 0, which picom (and compton before it) honours on a window it composites
// directly (one that no window manager has put in a frame of its own). Makes the native window
// when needed.
bool refuseCompositorShadow(QWindow &window);

} // namespace kalto::x11
