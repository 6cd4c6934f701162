#pragma once

#include <QRect>
#include <QtGlobal>

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <memory>

namespace kalto::testkit {

// The test's own client of the X server in DISPLAY, looking at the screen as a user would: where a
// window is, what colour a point of the screen shows, the desktop's colour, and a stand-in for a
// compositing manager.
class XDesktop {
  public:
    XDesktop() : c(xcb_connect(nullptr, nullptr)) {
        if (!xcb_connection_has_error(c))
            screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    }
    ~XDesktop() { xcb_disconnect(c); }
    XDesktop(const XDesktop &) = delete;
    XDesktop &operator=(const XDesktop &) = delete;

    bool ok() const { return !xcb_connection_has_error(c) && screen; }

    xcb_atom_t atom(const char *name) {
        auto r =
            reply(xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, quint16(std::strlen(name)), name), nullptr));
        return r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    }
    // Where the window is on the screen, and its size.
    QRect geometry(xcb_window_t w) {
        auto g = reply(xcb_get_geometry_reply(c, xcb_get_geometry(c, w), nullptr));
        auto t = reply(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, w, screen->root, 0, 0), nullptr));
        if (!g || !t)
            return {};
        return {t->dst_x, t->dst_y, g->width, g->height};
    }
    // The colour on the screen at (x, y) as 0xRRGGBB.
    quint32 pixel(int x, int y) {
        auto r = reply(xcb_get_image_reply(
            c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, screen->root, qint16(x), qint16(y), 1, 1, ~0u),
            nullptr));
        if (!r || xcb_get_image_data_length(r.get()) < 4)
            return 0xdeadbeef;
        quint32 value = 0;
        std::memcpy(&value, xcb_get_image_data(r.get()), 4);
        return value & 0xffffff;
    }
    // The desktop behind every window shows this colour (0xRRGGBB; the server's screen is 24-bit).
    void setDesktopColour(quint32 rgb) {
        xcb_change_window_attributes(c, screen->root, XCB_CW_BACK_PIXEL, &rgb);
        xcb_clear_area(c, 0, screen->root, 0, 0, 0, 0);
        xcb_flush(c);
    }
    // Stands in for a compositing manager: owns (or lets go of) the selection that announces one.
    void pretendCompositor(bool running) {
        if (running && !owner) {
            owner = xcb_generate_id(c);
            xcb_create_window(c, XCB_COPY_FROM_PARENT, owner, screen->root, -1, -1, 1, 1, 0,
                              XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, 0, nullptr);
            xcb_set_selection_owner(c, owner, atom("_NET_WM_CM_S0"), XCB_CURRENT_TIME);
        } else if (!running && owner) {
            xcb_destroy_window(c, owner);
            owner = 0;
        }
        xcb_flush(c);
    }

    template <typename T> using Reply = std::unique_ptr<T, decltype(&std::free)>;
    template <typename T> static Reply<T> reply(T *raw) { return Reply<T>(raw, &std::free); }

    xcb_connection_t *c;
    xcb_screen_t *screen = nullptr;
    xcb_window_t owner = 0;
};

// Whether two colours on the screen are alike: each channel within `tolerance`.
inline bool nearColour(quint32 a, quint32 b, int tolerance = 3) {
    for (int shift : {0, 8, 16})
        if (std::abs(int((a >> shift) & 0xff) - int((b >> shift) & 0xff)) > tolerance)
            return false;
    return true;
}

} // namespace kalto::testkit
