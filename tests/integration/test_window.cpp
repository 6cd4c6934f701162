// A window for the screen tests: given title, WM_CLASS, size, position and colour, and _NET_WM_PID
// unless told otherwise. Prints "ready <window id>" once mapped, then keeps painting until killed.
// With --churn it instead creates and destroys windows without end, so that listings race with them
// (it prints "ready 0" when it begins).
#include "support/XcbAtom.h"

#include <xcb/xcb.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

using kalto::testkit::internAtom;

// Written by the signal handler and polled by both loops; volatile sig_atomic_t is a type a
// handler may write.
volatile std::sig_atomic_t quit = 0;

} // namespace

int main(int argc, char **argv) {
    std::string title = "Test window", instance = "kalto-test", klass = "Kalto-test";
    int width = 320, height = 240, x = 0, y = 0;
    unsigned colour = 0xff0000;
    bool setPid = true, churn = false, animate = false;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Steps i past the value, so the loop does not read it as an option. An option at the end
        // gets an empty string: --size then leaves 320x240, as sscanf matches nothing.
        auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
        if (a == "--title")
            title = next();
        else if (a == "--class") {
            const std::string v = next();
            // "a,b" gives instance a and class b. Without a comma, substr(0, npos) takes the whole
            // text, so both names are the same.
            const auto comma = v.find(',');
            instance = v.substr(0, comma);
            klass = comma == std::string::npos ? v : v.substr(comma + 1);
        } else if (a == "--size")
            std::sscanf(next().c_str(), "%dx%d", &width, &height);
        else if (a == "--pos")
            std::sscanf(next().c_str(), "%d,%d", &x, &y);
        else if (a == "--colour")
            colour = unsigned(std::strtoul(next().c_str(), nullptr, 16));
        else if (a == "--no-pid")
            setPid = false;
        else if (a == "--churn")
            churn = true;
        else if (a == "--animate")
            animate = true;
    }
    std::signal(SIGTERM, [](int) { quit = 1; });

    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    if (xcb_connection_has_error(c))
        return 1;
    xcb_screen_t *screen = kalto::testkit::screenOf(c, screenNumber);
    const xcb_atom_t netWmName = internAtom(c, "_NET_WM_NAME"), utf8 = internAtom(c, "UTF8_STRING"),
                     netWmPid = internAtom(c, "_NET_WM_PID");

    // The properties go in before the map request, so a window manager finds title, class and
    // position when it handles the map. Without the flush at the end the requests could stay in
    // xcb's buffer.
    auto makeWindow = [&]() {
        const xcb_window_t w = xcb_generate_id(c);
        // xcb reads these values in ascending order of their mask bits: back pixel before event
        // mask.
        const uint32_t values[] = {colour, XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_STRUCTURE_NOTIFY};
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, int16_t(x), int16_t(y), uint16_t(width),
                          uint16_t(height), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                          XCB_CW_BACK_PIXEL | XCB_CW_EVENT_MASK, values);
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmName, utf8, 8, uint32_t(title.size()),
                            title.data());
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            uint32_t(title.size()), title.data());
        // WM_CLASS holds two strings, each ended by a null byte. Adding the null as a char keeps
        // it in the string and its size: names a and b make 4 bytes.
        std::string cls = instance + '\0' + klass + '\0';
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                            uint32_t(cls.size()), cls.data());
        if (setPid) {
            const uint32_t pid = uint32_t(getpid());
            xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, netWmPid, XCB_ATOM_CARDINAL, 32, 1, &pid);
        }
        // Ask the window manager to keep the asked position.
        struct {
            uint32_t flags;
            // The flags word, these 16 numbers and the gravity make the 18 values of 32 bits
            // passed below; adding or dropping a field breaks that count.
            int32_t x, y, width, height, minW, minH, maxW, maxH, incW, incH, minAspN, minAspD, maxAspN,
                maxAspD, baseW, baseH;
            uint32_t gravity;
        } hints{};
        hints.flags = 1 | 2 | 4 | 8; // USPosition, USSize, PPosition, PSize
        hints.x = x;
        hints.y = y;
        hints.width = width;
        hints.height = height;
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, &hints);
        xcb_map_window(c, w);
        xcb_flush(c);
        return w;
    };

    if (churn) {
        std::printf("ready 0\n");
        std::fflush(stdout);
        while (!quit) {
            const xcb_window_t w = makeWindow();
            usleep(2000);
            xcb_destroy_window(c, w);
            xcb_flush(c);
            if (xcb_connection_has_error(c))
                return 1;
        }
        xcb_disconnect(c);
        return 0;
    }

    const xcb_window_t w = makeWindow();
    const xcb_gcontext_t gc = xcb_generate_id(c);
    xcb_create_gc(c, gc, w, 0, nullptr);
    bool announced = false;
    unsigned step = 0;
    unsigned unmappedTicks = 0;
    while (!quit) {
        // Null means either no event or a broken connection, hence the check below. The sleeps
        // come only when no event is waiting, so queued events are handled without delay.
        xcb_generic_event_t *e = xcb_poll_for_event(c);
        if (!e) {
            if (xcb_connection_has_error(c))
                return 1;
            if (animate && announced) {
                // Bands of changing colours sliding across, as a moving picture.
                ++step;
                for (int band = 0; band < 16; ++band) {
                    // Each channel is cut to 8 bits and wraps. Step 1, band 2 gives red 87, green
                    // 183 and blue 45, so 0x57b72d.
                    const uint32_t colourOf[] = {((step * 7 + unsigned(band) * 40) & 0xff) << 16 |
                                                 ((step * 3 + unsigned(band) * 90) & 0xff) << 8 |
                                                 ((step * 5 + unsigned(band) * 20) & 0xff)};
                    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, colourOf);
                    // For width 320 this is 21, so 16 bands span 336 pixels. At step 1, band 15
                    // starts at (315 + 9) % 320 = 4, back near the left edge.
                    const int bandWidth = width / 16 + 1;
                    const xcb_rectangle_t r{int16_t((band * bandWidth + int(step) * 9) % width),
                                            int16_t((int(step) * 5 + band * 37) % height),
                                            uint16_t(bandWidth), uint16_t(height / 2)};
                    xcb_poly_fill_rectangle(c, w, gc, 1, &r);
                }
                xcb_flush(c);
                usleep(33000);
            } else {
                usleep(5000);
                // A window manager that was still starting can miss the first map request: ask again
                // every second until the window is mapped.
                if (!announced && ++unmappedTicks % 200 == 0) {
                    xcb_map_window(c, w);
                    xcb_flush(c);
                }
            }
            continue;
        }
        // The top bit marks events sent by a client with SendEvent; dropping it leaves the plain
        // type.
        const uint8_t type = e->response_type & 0x7f;
        if (type == XCB_EXPOSE || type == XCB_MAP_NOTIFY) {
            // Zero width and height reach to the window's edges, and the server fills with the
            // back pixel. The first 0 asks for no Expose events, which would otherwise bring the
            // loop here again and again.
            xcb_clear_area(c, 0, w, 0, 0, 0, 0);
            xcb_flush(c);
            if (type == XCB_MAP_NOTIFY && !announced) {
                // Wait until the server has drawn the background before announcing.
                std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
                std::printf("ready %u\n", w);
                // Into a pipe, stdout is buffered in blocks, so without this flush a reader would
                // keep waiting for the line.
                std::fflush(stdout);
                announced = true;
            }
        }
        std::free(e);
    }
    xcb_disconnect(c);
    return 0;
}
