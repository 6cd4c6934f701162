// Finds where a person would click a window's primary button: the largest solid black area of the
// window titled TITLE (the primary button's fill), read off the screen. Prints "<window id> <x> <y>",
// the area's centre in the window's own coordinates, for `xdotool mousemove --window`.
//
//   kalto-e2e-button TITLE
#include "support/XcbAtom.h"

#include <xcb/xcb.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

using kalto::testkit::internAtom;

// Returns the property's raw bytes, or an empty string when the request fails, the property is
// absent or its type is not the one asked for. The length 1024 counts 4-byte units, so at most
// 4096 bytes are read.
std::string text(xcb_connection_t *c, xcb_window_t w, xcb_atom_t property, xcb_atom_t type) {
    auto *r = xcb_get_property_reply(c, xcb_get_property(c, 0, w, property, type, 0, 1024), nullptr);
    std::string out;
    if (r && r->type == type)
        out.assign(static_cast<const char *>(xcb_get_property_value(r)),
                   size_t(xcb_get_property_value_length(r)));
    std::free(r);
    return out;
}

// The edges are inclusive, so a width is right - left + 1. pixels counts the black pixels
// themselves, not the box around them.
struct Area {
    int left = 0, top = 0, right = 0, bottom = 0;
    long pixels = 0;
};

// The largest 4-connected area of black pixels in a BGRX image.
Area largestBlack(const uint8_t *data, int width, int height, int stride) {
    // Compares the three colour bytes and ignores the fourth; up to 8 per channel still counts as
    // black.
    auto black = [&](int x, int y) {
        const uint8_t *p = data + y * stride + x * 4;
        return p[0] <= 8 && p[1] <= 8 && p[2] <= 8;
    };
    std::vector<char> seen(size_t(width) * size_t(height), 0);
    // An explicit stack, since recursing once per pixel could exhaust the call stack on a large
    // area.
    std::vector<std::pair<int, int>> stack;
    Area best;
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            if (seen[size_t(y) * width + x] || !black(x, y))
                continue;
            // pixels starts at 0 because the seed is counted when it is popped, like its
            // neighbours.
            Area area{x, y, x, y, 0};
            stack.push_back({x, y});
            seen[size_t(y) * width + x] = 1;
            while (!stack.empty()) {
                const auto [px, py] = stack.back();
                stack.pop_back();
                ++area.pixels;
                area.left = std::min(area.left, px);
                area.right = std::max(area.right, px);
                area.top = std::min(area.top, py);
                area.bottom = std::max(area.bottom, py);
                const int next[4][2] = {{px + 1, py}, {px - 1, py}, {px, py + 1}, {px, py - 1}};
                for (const auto &n : next) {
                    // Must come before the index below: x == width would otherwise land on the
                    // first pixel of the next row.
                    if (n[0] < 0 || n[1] < 0 || n[0] >= width || n[1] >= height)
                        continue;
                    char &mark = seen[size_t(n[1]) * width + n[0]];
                    if (!mark && black(n[0], n[1])) {
                        // Marked when pushed, not when popped, so a pixel reached from several
                        // neighbours is stacked and counted once.
                        mark = 1;
                        stack.push_back({n[0], n[1]});
                    }
                }
            }
            // On a tie the area met first, scanning from the top, stays. With no black at all,
            // best keeps its zeros and fails main's size test as a 1x1 box.
            if (area.pixels > best.pixels)
                best = area;
        }
    return best;
}

} // namespace

// Standard output gets a line only on success; exit code 2 means wrong usage, 1 any other failure.
int main(int argc, char **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kalto-e2e-button TITLE\n");
        return 2;
    }
    const std::string title = argv[1];
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c))
        return 1;
    const xcb_window_t root = kalto::testkit::screenOf(c, screenNumber)->root;
    const xcb_atom_t clients = internAtom(c, "_NET_CLIENT_LIST"), netWmName = internAtom(c, "_NET_WM_NAME"),
                     utf8 = internAtom(c, "UTF8_STRING");
    auto *list =
        xcb_get_property_reply(c, xcb_get_property(c, 0, root, clients, XCB_ATOM_WINDOW, 0, 4096), nullptr);
    if (!list)
        return 1;
    const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(list));
    const int count = xcb_get_property_value_length(list) / int(sizeof(xcb_window_t));
    xcb_window_t found = 0;
    for (int i = 0; i < count && !found; ++i)
        if (text(c, windows[i], netWmName, utf8) == title ||
            text(c, windows[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING) == title)
            found = windows[i];
    // windows points into this reply, so it is freed only after the search; found is a copy.
    std::free(list);
    if (!found) {
        std::fprintf(stderr, "kalto-e2e-button: no window titled %s\n", title.c_str());
        return 1;
    }
    auto *geometry = xcb_get_geometry_reply(c, xcb_get_geometry(c, found), nullptr);
    if (!geometry)
        return 1;
    const int width = geometry->width, height = geometry->height;
    std::free(geometry);
    auto *image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, found, 0, 0, uint16_t(width), uint16_t(height), ~0u),
        nullptr);
    // The length check keeps largestBlack, which assumes 4 bytes per pixel and unpadded rows,
    // inside the buffer.
    if (!image || image->depth < 24 || xcb_get_image_data_length(image) < width * height * 4) {
        std::fprintf(stderr, "kalto-e2e-button: the window's picture cannot be read\n");
        std::free(image);
        return 1;
    }
    const Area area = largestBlack(xcb_get_image_data(image), width, height, width * 4);
    std::free(image);
    xcb_disconnect(c);
    // A button is wider than tall and at least a finger's size; text strokes are not.
    const int w = area.right - area.left + 1, h = area.bottom - area.top + 1;
    // At least half the box must be black: a 120x40 box needs 2400 pixels. A one-pixel frame of
    // 200x100 has only 596 of the 10000 needed.
    if (w < 40 || h < 16 || area.pixels < long(w) * h / 2) {
        std::fprintf(stderr, "kalto-e2e-button: no button in the window\n");
        return 1;
    }
    // The image starts at the window's origin, so no conversion is needed: left 100 and right 219
    // give w = 120 and x = 160.
    std::printf("%u %d %d\n", unsigned(found), area.left + w / 2, area.top + h / 2);
    return 0;
}
