/*
 * Puts small blocking questions to the X server over the connection Qt already has. The geometry
 * query fetches that connection itself and gives nothing off X11, while the atom query relies on
 * its caller for a valid one.
 */
#include "platform/linux/shape/QtX11.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <cstdlib>

namespace kalto::x11 {

xcb_connection_t *qtConnection() {
    if (QGuiApplication::platformName() != QLatin1String("xcb"))
        return nullptr;
    auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The server creates the atom if nobody has named it yet, so a name without any user still gets a
// value.
xcb_atom_t atom(xcb_connection_t *connection, const QByteArray &name) {
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, quint16(name.size()), name.constData()), nullptr);
    if (!reply)
        return XCB_ATOM_NONE;
    const xcb_atom_t value = reply->atom;
    std::free(reply);
    return value;
}

std::optional<QRect> heldGeometry(xcb_window_t window) {
    xcb_connection_t *connection = qtConnection();
    if (!connection)
        return std::nullopt;
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_window_t root = xcb_setup_roots_iterator(setup).data->root;
    // Both requests leave before either reply is awaited, saving a round trip.
    const xcb_get_geometry_cookie_t size = xcb_get_geometry(connection, window);
    const xcb_translate_coordinates_cookie_t place =
        xcb_translate_coordinates(connection, window, root, 0, 0);
    xcb_get_geometry_reply_t *g = xcb_get_geometry_reply(connection, size, nullptr);
    xcb_translate_coordinates_reply_t *t = xcb_translate_coordinates_reply(connection, place, nullptr);
    std::optional<QRect> held;
    if (g && t)
        held = QRect(t->dst_x, t->dst_y, g->width, g->height);
    // Either reply may be null here, which free() accepts.
    std::free(g);
    std::free(t);
    return held;
}

} // namespace kalto::x11
