#pragma once

#include "platform/linux/XcbCommon.h"

#include <QtGlobal>

#include <xcb/xfixes.h>

#include <climits>
#include <cstdint>
#include <vector>

namespace kalto {

// What is drawn over a grabbed picture: this process's own windows blacked out (display captures
// only, where the X server cannot leave them out) and the pointer drawn from XFIXES. Used by the one
// thread that owns the connection.
class XcbOverlay {
  public:
    struct Setup {
        xcb_connection_t *c = nullptr;
        const xcb_screen_t *screen = nullptr;
        bool showCursor = false; // needs XFIXES
        qint64 ownPid = 0;       // windows of this process are masked (0: none)
        xcb_atom_t clientListAtom = XCB_ATOM_NONE;
        xcb_atom_t pidAtom = XCB_ATOM_NONE;
    };
    void attach(const Setup &setup);

    // Reads the pointer's picture for this tick; true when it moved or changed since the last tick.
    bool updateCursor();
    // Finds this process's windows again: the managed ones (the window manager's client list) and the
    // unmanaged ones straight on the root (menus, pop-ups), all by _NET_WM_PID.
    void refreshOwnWindows();

    // Draws over a strip of the picture whose top-left corner is at (strip.x, strip.y) of the root.
    void apply(std::uint8_t *pixels, int stride, xcb::IntRect strip, bool maskOwnWindows) const;

  private:
    void drawCursor(std::uint8_t *pixels, int stride, xcb::IntRect region) const;

    Setup setup;
    xcb::Reply<xcb_xfixes_get_cursor_image_reply_t> cursor; // this tick's pointer, when shown
    int cursorX = INT32_MIN, cursorY = INT32_MIN;
    uint32_t cursorSerial = 0;
    std::vector<xcb::IntRect> ownRects;
};

} // namespace kalto
