#pragma once

// Small helpers shared by the xcb backends. Never include Xlib headers here.
#include <xcb/xcb.h>

#include <QByteArray>
#include <QString>

#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>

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
// The screen; null when there is no such screen or the connection broke.
xcb_screen_t *screenOf(xcb_connection_t *c, int screenNumber);

// Whether the server has the extension. xcb gives no answer at all when the connection broke or the
// server refused the question (it does when overloaded): that counts as not having it.
bool hasExtension(xcb_connection_t *c, xcb_extension_t *extension);
// The number of the extension's first event; none when the server did not say.
std::optional<uint8_t> firstEventOf(xcb_connection_t *c, xcb_extension_t *extension);

// Makes every request of the connection that waits for the server fail at once, from any thread (a
// hung or paused server then cannot hold up the thread that talks to it). The connection is unusable
// afterwards.
void shutDown(xcb_connection_t *c);

// Lets another thread cut a connection short (see shutDown) while one thread works with it.
class Cutter {
  public:
    // The working thread holds `c` while it uses it; false when it was cut already (then `c` is shut).
    bool hold(xcb_connection_t *c);
    // Before the connection is closed.
    void letGo();
    // From any thread: shuts the connection held, and any held later.
    void cut();

  private:
    std::mutex lock;
    xcb_connection_t *held = nullptr;
    bool wasCut = false;
};

// A rectangle in whole pixels.
struct IntRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const IntRect &) const = default;
};
IntRect intersect(IntRect a, IntRect b);

// A window's rectangle in root coordinates; nothing when the window is gone.
std::optional<IntRect> windowRect(xcb_connection_t *c, xcb_window_t root, xcb_window_t window);

} // namespace kalto::xcb
