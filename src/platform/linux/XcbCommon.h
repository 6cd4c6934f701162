#pragma once

// Small helpers shared by the xcb backends. Never include Xlib headers here.
#include <xcb/xcb.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <memory>

namespace kalto::xcb {

struct FreeDeleter {
    void operator()(void *p) const { std::free(p); }
};
template <typename T> using Reply = std::unique_ptr<T, FreeDeleter>;

struct ConnectionDeleter {
    void operator()(xcb_connection_t *c) const { xcb_disconnect(c); }
};
using Connection = std::unique_ptr<xcb_connection_t, ConnectionDeleter>;

// Connects to `display` (empty: $DISPLAY). Gives nothing and a reason when there is no usable X server.
Connection connect(const QByteArray &display, int *screenNumber, QString *why);
xcb_screen_t *screenOf(xcb_connection_t *c, int screenNumber);

} // namespace kalto::xcb
