#pragma once

#include <QByteArray>
#include <QRect>

#include <optional>

#include <xcb/xcb.h>

// The few X11 requests that the app's and the widget's own windows make beside Qt, on Qt's own
// connection to the X server. Main thread only.
namespace kalto::x11 {

// Qt's connection to the X server; null when Qt does not run on X11.
xcb_connection_t *qtConnection();

// The atom named `name`; XCB_ATOM_NONE when the server gives no answer.
xcb_atom_t atom(xcb_connection_t *connection, const QByteArray &name);

// Where the X server holds the window `window` now (on the screen, in X's pixels), asked on Qt's
// connection; none off X11 or without an answer. Qt's own record lags behind, and a window
// manager's notices can leave it at a place the window has left.
std::optional<QRect> heldGeometry(xcb_window_t window);

} // namespace kalto::x11
