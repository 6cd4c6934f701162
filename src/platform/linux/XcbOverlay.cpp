/*
 * Paints over pictures that were already read: this process's windows are blacked out and the
 * mouse cursor is blended in. Two methods ask the server for the cursor and the window rectangles
 * and keep the answers; painting then uses only what was kept, without a request. All strips
 * painted between two updates therefore show the cursor at the same place. The setup has to be
 * attached first.
 */
#include "platform/linux/XcbOverlay.h"

#include <algorithm>
#include <cstring>

namespace kalto {

using xcb::IntRect;
using xcb::Reply;

void XcbOverlay::attach(const Setup &s) {
    setup = s;
    cursor.reset();
    ownRects.clear();
}

// True when the cursor moved or changed its shape since the last answer, which tells the caller
// that an otherwise unchanged picture is out of date. The new image is kept either way; without a
// reply there is no cursor to draw.
bool XcbOverlay::updateCursor() {
    xcb_connection_t *c = setup.c;
    if (!setup.showCursor) {
        cursor.reset();
        return false;
    }
    cursor.reset(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
    if (!cursor || (cursor->x == cursorX && cursor->y == cursorY && cursor->cursor_serial == cursorSerial))
        return false;
    cursorX = cursor->x;
    cursorY = cursor->y;
    cursorSerial = cursor->cursor_serial;
    return true;
}

void XcbOverlay::refreshOwnWindows() {
    // Cleared first, so an early return leaves no outdated rectangles.
    ownRects.clear();
    xcb_connection_t *c = setup.c;
    if (setup.ownPid <= 0 || setup.pidAtom == XCB_ATOM_NONE)
        return;
    const xcb_window_t root = setup.screen->root;
    std::vector<xcb_window_t> candidates;
    auto listCookie = xcb_get_property(c, 0, root, setup.clientListAtom, XCB_ATOM_WINDOW, 0, 65536);
    auto treeCookie = xcb_query_tree(c, root);
    Reply<xcb_get_property_reply_t> list(xcb_get_property_reply(c, listCookie, nullptr));
    if (list && list->format == 32) {
        const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(list.get()));
        candidates.assign(windows, windows + xcb_get_property_value_length(list.get()) / 4);
    }
    Reply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, treeCookie, nullptr));
    std::vector<xcb_window_t> children;
    if (tree) {
        const xcb_window_t *all = xcb_query_tree_children(tree.get());
        children.assign(all, all + xcb_query_tree_children_length(tree.get()));
    }
    // Here and for the process ids, all requests go out before the first reply is awaited, so the
    // wait is about one round trip and not one for each window.
    std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
    for (xcb_window_t w : children)
        attributeCookies.push_back(xcb_get_window_attributes(c, w));
    for (std::size_t i = 0; i < children.size(); ++i) {
        Reply<xcb_get_window_attributes_reply_t> a(
            xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
        // Menus and tooltips bypass the window manager and so are usually absent from its client
        // list; they are found among the root's children.
        if (a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE)
            candidates.push_back(children[i]);
    }
    std::vector<xcb_get_property_cookie_t> pids;
    for (xcb_window_t w : candidates)
        pids.push_back(xcb_get_property(c, 0, w, setup.pidAtom, XCB_ATOM_CARDINAL, 0, 1));
    std::vector<xcb_window_t> own;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, pids[i], nullptr));
        // A window without the property answers with format 0 and no value, so both are checked
        // before the value is read.
        if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4 &&
            qint64(*static_cast<const uint32_t *>(xcb_get_property_value(pid.get()))) == setup.ownPid)
            own.push_back(candidates[i]);
    }
    for (xcb_window_t w : own)
        if (auto r = xcb::windowRect(c, root, w))
            ownRects.push_back(*r);
}

void XcbOverlay::apply(std::uint8_t *pixels, int stride, IntRect strip, bool maskOwnWindows) const {
    if (maskOwnWindows)
        for (const IntRect &own : ownRects) {
            // Both rectangles are in root coordinates. A window at y 50, 100 high, meets a strip
            // covering rows 136 to 271 in rows 136 to 149, so the strip's first 14 rows are
            // blackened there.
            const IntRect r = xcb::intersect(own, strip);
            for (int y = 0; y < r.height; ++y)
                std::memset(pixels + std::size_t(r.y - strip.y + y) * std::size_t(stride) +
                                std::size_t(r.x - strip.x) * 4,
                            0, std::size_t(r.width) * 4);
        }
    // After the masking, so the cursor stays visible over a masked window.
    if (cursor)
        drawCursor(pixels, stride, strip);
}

void XcbOverlay::drawCursor(std::uint8_t *pixels, int stride, IntRect region) const {
    const uint32_t *image = xcb_xfixes_get_cursor_image_cursor_image(cursor.get());
    // The image's corner within the strip: the pointer position less the hotspot. With the pointer
    // at y 138, a hotspot of 4 and a strip from 136, `top` is -2: two rows are skipped here and
    // land at the end of the strip above.
    const int left = cursor->x - cursor->xhot - region.x;
    const int top = cursor->y - cursor->yhot - region.y;
    for (int cy = 0; cy < cursor->height; ++cy) {
        const int y = top + cy;
        if (y < 0 || y >= region.height)
            continue;
        for (int cx = 0; cx < cursor->width; ++cx) {
            const int x = left + cx;
            if (x < 0 || x >= region.width)
                continue;
            const uint32_t argb = image[cy * cursor->width + cx]; // premultiplied
            const uint32_t alpha = argb >> 24;
            if (!alpha)
                continue;
            std::uint8_t *p = pixels + std::size_t(y) * std::size_t(stride) + std::size_t(x) * 4;
            for (int ch = 0; ch < 3; ++ch) {
                const uint32_t src = (argb >> (8 * ch)) & 0xff;
                // The colour already includes its alpha, so only the picture is weighted: 64 at
                // alpha 128 over 200 gives 64 + 200 * 127 / 255 = 163. The limit keeps a colour
                // larger than its alpha from wrapping around.
                p[ch] = std::uint8_t(std::min<uint32_t>(255, src + p[ch] * (255 - alpha) / 255));
            }
        }
    }
}

} // namespace kalto
