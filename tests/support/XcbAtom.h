#pragma once

#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

namespace kalto::testkit {

// The X server's atom of `name` (made when missing); XCB_ATOM_NONE when the server does not answer.
inline xcb_atom_t internAtom(xcb_connection_t *c, const char *name) {
    auto *r = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, uint16_t(std::strlen(name)), name), nullptr);
    const xcb_atom_t a = r ? r->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(r);
    return a;
}

// The screen of that number of the connection's display.
inline xcb_screen_t *screenOf(xcb_connection_t *c, int number) {
    xcb_screen_iterator_t it = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < number; ++i)
        xcb_screen_next(&it);
    return it.data;
}

} // namespace kalto::testkit
