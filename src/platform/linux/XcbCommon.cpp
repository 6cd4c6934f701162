/*
 * Helpers for opening an X connection and for asking about its screens, extensions and window
 * positions. Cutter keeps one connection pointer under a lock, so that cut can shut its socket
 * down while another thread uses it; a cut is remembered and also hits a connection held later.
 */
#include "platform/linux/XcbCommon.h"

#include <algorithm>
#include <sys/socket.h>

namespace kalto::xcb {

Connection connect(const QByteArray &display, int *screenNumber, QString *why) {
    const char *name = display.isEmpty() ? nullptr : display.constData();
    if (!name && !std::getenv("DISPLAY")) {
        *why = std::getenv("WAYLAND_DISPLAY") ? QStringLiteral("Wayland session without an X server")
                                              : QStringLiteral("DISPLAY is not set");
        return {};
    }
    Connection c(xcb_connect(name, screenNumber));
    // xcb_connect returns an object even when it fails, so the null check alone would miss the
    // error.
    if (!c || xcb_connection_has_error(c.get())) {
        *why = QStringLiteral("cannot connect to the X server");
        return {};
    }
    // The number comes from the display name: ":0.1" asks for screen 1, which a server with one
    // screen lacks.
    if (!screenOf(c.get(), *screenNumber)) {
        *why = QStringLiteral("the X server has no such screen");
        return {};
    }
    return c;
}

xcb_screen_t *screenOf(xcb_connection_t *c, int screenNumber) {
    const xcb_setup_t *setup = xcb_get_setup(c); // none once the connection broke
    if (!setup)
        return nullptr;
    auto it = xcb_setup_roots_iterator(setup);
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it))
        if (i == screenNumber)
            return it.data;
    return nullptr;
}

bool hasExtension(xcb_connection_t *c, xcb_extension_t *extension) {
    const xcb_query_extension_reply_t *data = xcb_get_extension_data(c, extension);
    return data && data->present;
}

std::optional<uint8_t> firstEventOf(xcb_connection_t *c, xcb_extension_t *extension) {
    const xcb_query_extension_reply_t *data = xcb_get_extension_data(c, extension);
    if (!data || !data->present)
        return std::nullopt;
    return data->first_event;
}

void shutDown(xcb_connection_t *c) {
    // Ends the traffic but leaves the descriptor open, since xcb still owns it and closes it on
    // disconnect.
    if (c)
        ::shutdown(xcb_get_file_descriptor(c), SHUT_RDWR);
}

bool Cutter::hold(xcb_connection_t *c) {
    std::lock_guard guard(lock);
    if (wasCut) {
        shutDown(c);
        return false;
    }
    held = c;
    return true;
}

// Has to come before the connection is freed, or a later cut would use a dangling pointer.
void Cutter::letGo() {
    std::lock_guard guard(lock);
    held = nullptr;
}

void Cutter::cut() {
    std::lock_guard guard(lock);
    wasCut = true;
    shutDown(held);
}

IntRect intersect(IntRect a, IntRect b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    // Spans 0 to 100 and 150 to 200 give x0 = 150 and x1 = 100; the width of -50 becomes 0.
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

std::optional<IntRect> windowRect(xcb_connection_t *c, xcb_window_t root, xcb_window_t window) {
    // Both requests go out before the first wait, which saves a round trip. Geometry is relative
    // to the parent window, so the position comes from translating the window's origin to `root`.
    auto g = xcb_get_geometry(c, window);
    auto t = xcb_translate_coordinates(c, window, root, 0, 0);
    Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, g, nullptr));
    Reply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(c, t, nullptr));
    if (!geometry || !position)
        return std::nullopt;
    return IntRect{position->dst_x, position->dst_y, geometry->width, geometry->height};
}

} // namespace kalto::xcb
