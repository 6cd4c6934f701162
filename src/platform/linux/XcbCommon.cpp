#include "platform/linux/XcbCommon.h"

namespace kalto::xcb {

Connection connect(const QByteArray &display, int *screenNumber, QString *why) {
    const char *name = display.isEmpty() ? nullptr : display.constData();
    if (!name && !std::getenv("DISPLAY")) {
        *why = std::getenv("WAYLAND_DISPLAY") ? QStringLiteral("Wayland session without an X server")
                                              : QStringLiteral("DISPLAY is not set");
        return {};
    }
    Connection c(xcb_connect(name, screenNumber));
    if (!c || xcb_connection_has_error(c.get())) {
        *why = QStringLiteral("cannot connect to the X server");
        return {};
    }
    if (!screenOf(c.get(), *screenNumber)) {
        *why = QStringLiteral("the X server has no such screen");
        return {};
    }
    return c;
}

xcb_screen_t *screenOf(xcb_connection_t *c, int screenNumber) {
    auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; it.rem; ++i, xcb_screen_next(&it))
        if (i == screenNumber)
            return it.data;
    return nullptr;
}

} // namespace kalto::xcb
