#include "platform/linux/XcbFrameSource.h"

#include "platform/linux/FrameScaler.h"
#include "platform/linux/XcbCommon.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <thread>
#include <unistd.h>

namespace kalto {

namespace {

using xcb::Reply;
using Clock = std::chrono::steady_clock;

struct IntRect {
    int x = 0, y = 0, width = 0, height = 0;
    bool empty() const { return width <= 0 || height <= 0; }
    bool operator==(const IntRect &) const = default;
};

IntRect intersect(IntRect a, IntRect b) {
    const int x0 = std::max(a.x, b.x), y0 = std::max(a.y, b.y);
    const int x1 = std::min(a.x + a.width, b.x + b.width), y1 = std::min(a.y + a.height, b.y + b.height);
    return {x0, y0, std::max(0, x1 - x0), std::max(0, y1 - y0)};
}

IntRect toInt(const PixelRect &r) {
    auto clampInt = [](double v) { return int(std::clamp(v, -1e6, 1e6)); };
    return {clampInt(r.x), clampInt(r.y), clampInt(r.width), clampInt(r.height)};
}

// The monitors of the screen; without RandR monitors, the whole screen as display 0.
std::vector<std::pair<quint32, IntRect>> monitorsOf(xcb_connection_t *c, const xcb_screen_t *screen,
                                                    bool randr) {
    std::vector<std::pair<quint32, IntRect>> result;
    if (randr) {
        Reply<xcb_randr_get_monitors_reply_t> r(
            xcb_randr_get_monitors_reply(c, xcb_randr_get_monitors(c, screen->root, 1), nullptr));
        if (r)
            for (auto it = xcb_randr_get_monitors_monitors_iterator(r.get()); it.rem;
                 xcb_randr_monitor_info_next(&it))
                result.push_back({it.data->name, {it.data->x, it.data->y, it.data->width, it.data->height}});
    }
    if (result.empty())
        result.push_back({0, {0, 0, screen->width_in_pixels, screen->height_in_pixels}});
    return result;
}

} // namespace

struct XcbFrameSource::Worker {
    static constexpr std::size_t stripBytes = 256 << 10;

    // Set before the thread starts, then owned by it.
    xcb::Connection connection;
    xcb_connection_t *c = nullptr;
    const xcb_screen_t *screen = nullptr;
    FrameSettings settings;
    FrameTarget target;
    bool hasRandr = false, hasComposite = false, hasDamage = false, hasXfixes = false, hasShm = false;
    uint8_t damageEventBase = 0;
    xcb_atom_t clientListAtom = XCB_ATOM_NONE, pidAtom = XCB_ATOM_NONE;

    FrameQueue queue;

    // `requestLock` guards `requests` and `stopping`, shared between the caller's thread and the grabber.
    std::mutex requestLock;
    std::condition_variable wake;
    std::deque<std::pair<FrameTarget, std::shared_ptr<QPromise<bool>>>> requests;
    bool stopping = false;
    std::thread thread;

    std::atomic<std::uint64_t> grabbed{0}, repeated{0};
    std::function<void(const FrameSourceError &)> onStopped;

    // Grabbing thread only.
    IntRect displayRect; // the display target's rectangle in root coordinates
    xcb_damage_damage_t damage = XCB_NONE;
    xcb_window_t redirected = XCB_NONE; // window redirected through Composite
    bool dirty = true;
    int cursorX = INT32_MIN, cursorY = INT32_MIN;
    uint32_t cursorSerial = 0;
    std::vector<IntRect> ownRects;
    int ticks = 0;
    IntRect lastRegion;
    int shmId = -1;
    std::uint8_t *shmAddress = nullptr;
    std::size_t shmSize = 0;
    xcb_shm_seg_t segment = XCB_NONE;
    std::vector<std::uint8_t> copyBuffer; // pixels read without MIT-SHM
    FrameScaler scaler;
    Clock::time_point lastSent{};

    ~Worker() { releaseShm(); }

    void releaseShm() {
        if (segment != XCB_NONE && c)
            xcb_shm_detach(c, segment);
        segment = XCB_NONE;
        if (shmAddress)
            shmdt(shmAddress);
        shmAddress = nullptr;
        shmSize = 0;
    }

    bool ensureShm(std::size_t size) {
        if (!hasShm)
            return false;
        if (shmAddress && shmSize >= size)
            return true;
        releaseShm();
        shmId = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
        if (shmId < 0)
            return false;
        void *address = shmat(shmId, nullptr, 0);
        if (address == reinterpret_cast<void *>(-1)) {
            shmctl(shmId, IPC_RMID, nullptr);
            return false;
        }
        segment = xcb_generate_id(c);
        Reply<xcb_generic_error_t> error(
            xcb_request_check(c, xcb_shm_attach_checked(c, segment, uint32_t(shmId), 0)));
        shmctl(shmId, IPC_RMID, nullptr); // freed once both sides detach
        if (error) {
            shmdt(address);
            segment = XCB_NONE;
            hasShm = false; // a server without access to our memory: read pixels through the socket
            return false;
        }
        shmAddress = static_cast<std::uint8_t *>(address);
        shmSize = size;
        return true;
    }

    // Reads `r` of `drawable` as BGRX; gives the pixels and their row length, or nothing on an error.
    const std::uint8_t *read(xcb_drawable_t drawable, IntRect r, int *stride, bool *accessError) {
        const std::size_t size = std::size_t(r.width) * std::size_t(r.height) * 4;
        *stride = r.width * 4;
        if (ensureShm(size)) {
            xcb_generic_error_t *e = nullptr;
            Reply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
                c,
                xcb_shm_get_image(c, drawable, int16_t(r.x), int16_t(r.y), uint16_t(r.width),
                                  uint16_t(r.height), ~0u, XCB_IMAGE_FORMAT_Z_PIXMAP, segment, 0),
                &e));
            Reply<xcb_generic_error_t> error(e);
            if (error && error->error_code == XCB_ACCESS)
                *accessError = true;
            if (!reply || reply->size < size)
                return nullptr;
            return shmAddress;
        }
        xcb_generic_error_t *e = nullptr;
        Reply<xcb_get_image_reply_t> reply(
            xcb_get_image_reply(c,
                                xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, drawable, int16_t(r.x),
                                              int16_t(r.y), uint16_t(r.width), uint16_t(r.height), ~0u),
                                &e));
        Reply<xcb_generic_error_t> error(e);
        if (error && error->error_code == XCB_ACCESS)
            *accessError = true;
        if (!reply || std::size_t(xcb_get_image_data_length(reply.get())) < size)
            return nullptr;
        copyBuffer.assign(xcb_get_image_data(reply.get()), xcb_get_image_data(reply.get()) + size);
        return copyBuffer.data();
    }

    std::optional<IntRect> windowRect(xcb_window_t w) {
        auto g = xcb_get_geometry(c, w);
        auto t = xcb_translate_coordinates(c, w, screen->root, 0, 0);
        Reply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, g, nullptr));
        Reply<xcb_translate_coordinates_reply_t> position(xcb_translate_coordinates_reply(c, t, nullptr));
        if (!geometry || !position)
            return std::nullopt;
        return IntRect{position->dst_x, position->dst_y, geometry->width, geometry->height};
    }

    // Checks that `t` can be grabbed and aims at it.
    bool aimAt(const FrameTarget &t) {
        IntRect rect;
        if (t.kind == FrameTarget::Kind::display) {
            bool found = false;
            for (const auto &[id, r] : monitorsOf(c, screen, hasRandr))
                if (id == t.id) {
                    rect = r;
                    found = true;
                }
            if (!found)
                return false;
        } else if (!windowRect(t.id)) {
            return false;
        }
        if (damage != XCB_NONE)
            xcb_damage_destroy(c, damage);
        damage = XCB_NONE;
        if (redirected != XCB_NONE)
            xcb_composite_unredirect_window(c, redirected, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
        redirected = XCB_NONE;
        const xcb_drawable_t watched = t.kind == FrameTarget::Kind::display ? screen->root : t.id;
        if (t.kind == FrameTarget::Kind::window && hasComposite) {
            xcb_composite_redirect_window(c, t.id, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            redirected = t.id;
        }
        if (hasDamage) {
            damage = xcb_generate_id(c);
            xcb_damage_create(c, damage, watched, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        }
        xcb_flush(c);
        target = t;
        displayRect = rect;
        dirty = true;
        ticks = 0;
        return true;
    }

    // The rectangles of this process's windows: the managed ones (the window manager's client list)
    // and the unmanaged ones straight on the root (menus, pop-ups), all by _NET_WM_PID.
    void refreshOwnWindows() {
        ownRects.clear();
        if (settings.ownPid <= 0 || pidAtom == XCB_ATOM_NONE)
            return;
        std::vector<xcb_window_t> candidates;
        auto listCookie = xcb_get_property(c, 0, screen->root, clientListAtom, XCB_ATOM_WINDOW, 0, 65536);
        auto treeCookie = xcb_query_tree(c, screen->root);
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
        std::vector<xcb_get_window_attributes_cookie_t> attributeCookies;
        for (xcb_window_t w : children)
            attributeCookies.push_back(xcb_get_window_attributes(c, w));
        for (std::size_t i = 0; i < children.size(); ++i) {
            Reply<xcb_get_window_attributes_reply_t> a(
                xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
            if (a && a->override_redirect && a->map_state == XCB_MAP_STATE_VIEWABLE)
                candidates.push_back(children[i]);
        }
        std::vector<xcb_get_property_cookie_t> pids;
        for (xcb_window_t w : candidates)
            pids.push_back(xcb_get_property(c, 0, w, pidAtom, XCB_ATOM_CARDINAL, 0, 1));
        std::vector<xcb_window_t> own;
        for (std::size_t i = 0; i < candidates.size(); ++i) {
            Reply<xcb_get_property_reply_t> pid(xcb_get_property_reply(c, pids[i], nullptr));
            if (pid && pid->format == 32 && xcb_get_property_value_length(pid.get()) >= 4 &&
                qint64(*static_cast<const uint32_t *>(xcb_get_property_value(pid.get()))) == settings.ownPid)
                own.push_back(candidates[i]);
        }
        for (xcb_window_t w : own)
            if (auto r = windowRect(w))
                ownRects.push_back(*r);
    }

    void drawCursor(std::uint8_t *pixels, int stride, IntRect region,
                    const xcb_xfixes_get_cursor_image_reply_t *cursor) {
        const uint32_t *image = xcb_xfixes_get_cursor_image_cursor_image(cursor);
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
                    p[ch] = std::uint8_t(std::min<uint32_t>(255, src + p[ch] * (255 - alpha) / 255));
                }
            }
        }
    }

    void pumpEvents() {
        while (xcb_generic_event_t *event = xcb_poll_for_event(c)) {
            if (hasDamage && (event->response_type & 0x7f) == damageEventBase + XCB_DAMAGE_NOTIFY)
                dirty = true;
            std::free(event);
        }
    }

    // One tick of the grabbing clock. False when grabbing must stop (the error is in `stopError`).
    bool tick() {
        pumpEvents();
        ++ticks;
        const Clock::time_point now = Clock::now();
        const auto grabTime = std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch());

        // The region to read, in the drawable's coordinates, and where it sits on the root.
        IntRect onRoot;
        IntRect whole; // the window or display on the root, before cropping
        const bool isWindow = target.kind == FrameTarget::Kind::window;
        if (isWindow) {
            auto rect = windowRect(target.id);
            if (!rect)
                return true; // the window is gone: nothing to film until the capture is re-aimed
            onRoot = *rect;
            whole = *rect;
        } else {
            if (ticks % 15 == 1) {
                bool found = false;
                for (const auto &[id, r] : monitorsOf(c, screen, hasRandr))
                    if (id == target.id) {
                        displayRect = r;
                        found = true;
                    }
                if (!found) {
                    stopError = {std::nullopt, QStringLiteral("the display is gone")};
                    return false;
                }
                refreshOwnWindows();
            }
            onRoot = displayRect;
            whole = displayRect;
        }
        if (!target.crop.isNull()) {
            const IntRect crop = toInt(target.crop);
            onRoot = intersect(onRoot, {onRoot.x + crop.x, onRoot.y + crop.y, crop.width, crop.height});
        }
        if (onRoot.empty())
            return true;

        Reply<xcb_xfixes_get_cursor_image_reply_t> cursor;
        if (settings.showCursor && hasXfixes) {
            cursor.reset(xcb_xfixes_get_cursor_image_reply(c, xcb_xfixes_get_cursor_image(c), nullptr));
            if (cursor &&
                (cursor->x != cursorX || cursor->y != cursorY || cursor->cursor_serial != cursorSerial)) {
                cursorX = cursor->x;
                cursorY = cursor->y;
                cursorSerial = cursor->cursor_serial;
                dirty = true;
            }
        }
        if (!(onRoot == lastRegion))
            dirty = true;
        if (!hasDamage)
            dirty = true;

        bool repeat = false;
        if (!dirty) {
            // Nothing changed: skip the picture, but send it again once a second so the video keeps
            // time (reading it again costs less than keeping a copy of every frame).
            if (now - lastSent < std::chrono::seconds(1))
                return true;
            repeat = true;
        }
        if (damage != XCB_NONE)
            xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE); // changes from now on mark the next tick
        dirty = false;
        lastRegion = onRoot;

        // The picture is read and scaled in strips of at most `stripBytes`, so the shared memory
        // segment stays small whatever the display's size.
        xcb_drawable_t drawable = screen->root;
        IntRect source = onRoot; // in the drawable's coordinates
        xcb_pixmap_t pixmap = XCB_NONE;
        if (isWindow && redirected != XCB_NONE) {
            // The window's own pixels, also where other windows cover it.
            pixmap = xcb_generate_id(c);
            Reply<xcb_generic_error_t> error(
                xcb_request_check(c, xcb_composite_name_window_pixmap_checked(c, target.id, pixmap)));
            if (error) {
                pixmap = XCB_NONE;
            } else {
                drawable = pixmap;
                source = {onRoot.x - whole.x, onRoot.y - whole.y, onRoot.width, onRoot.height};
            }
        }
        if (pixmap == XCB_NONE) {
            // The rectangle of the root: a display, or a window without Composite.
            onRoot = intersect(onRoot, {0, 0, screen->width_in_pixels, screen->height_in_pixels});
            if (onRoot.empty())
                return true;
            source = onRoot;
        }
        VideoFrame frame;
        frame.width = settings.width;
        frame.height = settings.height;
        frame.time = grabTime;
        bool accessError = false;
        bool complete = scaler.begin(onRoot.width, onRoot.height, frame);
        const int stripRows = std::max(1, int(stripBytes / (std::size_t(onRoot.width) * 4)));
        for (int top = 0; complete && top < onRoot.height; top += stripRows) {
            const int rows = std::min(stripRows, onRoot.height - top);
            int stride = 0;
            const std::uint8_t *pixels =
                read(drawable, {source.x, source.y + top, source.width, rows}, &stride, &accessError);
            if (!pixels) {
                complete = false;
                break;
            }
            const IntRect strip{onRoot.x, onRoot.y + top, onRoot.width, rows};
            auto *writable = const_cast<std::uint8_t *>(pixels);
            if (!isWindow)
                for (const IntRect &own : ownRects) {
                    const IntRect r = intersect(own, strip);
                    for (int y = 0; y < r.height; ++y)
                        std::memset(writable + std::size_t(r.y - strip.y + y) * std::size_t(stride) +
                                        std::size_t(r.x - strip.x) * 4,
                                    0, std::size_t(r.width) * 4);
                }
            if (cursor)
                drawCursor(writable, stride, strip, cursor.get());
            complete = scaler.slice(pixels, top, rows, stride);
        }
        if (pixmap != XCB_NONE)
            xcb_free_pixmap(c, pixmap);
        if (accessError) {
            stopError = {ScreenRefusal::accessError,
                         QStringLiteral("the X server refused to give the picture")};
            return false;
        }
        if (!complete) {
            dirty = true; // try again at the next tick
            return true;
        }
        ++(repeat ? repeated : grabbed);
        if (queue.push(std::move(frame)))
            lastSent = now;
        return true;
    }

    FrameSourceError stopError;

    void run() {
        const auto interval = std::max(settings.minimumInterval, std::chrono::nanoseconds(1'000'000));
        Clock::time_point next = Clock::now();
        bool broken = false;
        for (;;) {
            std::deque<std::pair<FrameTarget, std::shared_ptr<QPromise<bool>>>> asked;
            {
                std::unique_lock guard(requestLock);
                wake.wait_until(guard, next, [this] { return stopping || !requests.empty(); });
                if (stopping)
                    break;
                asked.swap(requests);
            }
            for (auto &[t, promise] : asked) {
                promise->addResult(aimAt(t));
                promise->finish();
            }
            if (Clock::now() < next)
                continue;
            next += interval;
            if (next < Clock::now())
                next = Clock::now() + interval; // fell behind: skip the missed ticks
            const bool goOn = tick();
            if (xcb_connection_has_error(c)) {
                stopError = {ScreenRefusal::noConnection, QStringLiteral("the X connection broke")};
                broken = true;
                break;
            }
            if (!goOn) {
                broken = true;
                break;
            }
        }
        if (!xcb_connection_has_error(c)) {
            if (damage != XCB_NONE)
                xcb_damage_destroy(c, damage);
            if (redirected != XCB_NONE)
                xcb_composite_unredirect_window(c, redirected, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
            releaseShm();
            xcb_flush(c);
        }
        queue.close();
        std::deque<std::pair<FrameTarget, std::shared_ptr<QPromise<bool>>>> left;
        {
            std::lock_guard guard(requestLock);
            stopping = true;
            left.swap(requests);
        }
        for (auto &[t, promise] : left) {
            promise->addResult(false);
            promise->finish();
        }
        if (broken && onStopped)
            onStopped(stopError);
    }
};

XcbFrameSource::XcbFrameSource(QByteArray display) : display(std::move(display)) {}

XcbFrameSource::~XcbFrameSource() {
    stop();
}

FrameQueue &XcbFrameSource::frames() {
    if (!worker)
        worker = std::make_shared<Worker>();
    return worker->queue;
}

XcbFrameSource::Counters XcbFrameSource::counters() const {
    if (!worker)
        return {};
    return {worker->grabbed.load(), worker->repeated.load()};
}

std::optional<FrameSourceError> XcbFrameSource::start(const FrameTarget &target,
                                                      const FrameSettings &settings) {
    if (!worker)
        worker = std::make_shared<Worker>();
    Worker &w = *worker;
    if (w.c)
        return FrameSourceError{std::nullopt, QStringLiteral("already started")};
    if (settings.width < 2 || settings.height < 2 || settings.width % 2 || settings.height % 2)
        return FrameSourceError{std::nullopt, QStringLiteral("the output size must be even and at least 2")};
    int screenNumber = 0;
    QString why;
    xcb::Connection connection = xcb::connect(display, &screenNumber, &why);
    if (!connection)
        return FrameSourceError{ScreenRefusal::noConnection, why};
    xcb_connection_t *c = connection.get();
    w.screen = xcb::screenOf(c, screenNumber);
    w.settings = settings;

    auto present = [c](xcb_extension_t *ext) { return bool(xcb_get_extension_data(c, ext)->present); };
    w.hasShm = present(&xcb_shm_id);
    w.hasXfixes = present(&xcb_xfixes_id);
    w.hasComposite = present(&xcb_composite_id);
    w.hasDamage = present(&xcb_damage_id);
    w.hasRandr = present(&xcb_randr_id);
    if (!w.hasShm)
        return FrameSourceError{ScreenRefusal::missingExtension, QStringLiteral("MIT-SHM is missing")};
    if (settings.showCursor && !w.hasXfixes)
        return FrameSourceError{ScreenRefusal::missingExtension, QStringLiteral("XFIXES is missing")};
    // Versions are agreed before the extensions are used.
    auto shmVersion = xcb_shm_query_version(c);
    auto xfixesVersion =
        w.hasXfixes ? xcb_xfixes_query_version(c, 4, 0) : xcb_xfixes_query_version_cookie_t{};
    auto compositeVersion =
        w.hasComposite ? xcb_composite_query_version(c, 0, 4) : xcb_composite_query_version_cookie_t{};
    auto damageVersion =
        w.hasDamage ? xcb_damage_query_version(c, 1, 1) : xcb_damage_query_version_cookie_t{};
    auto randrVersion = w.hasRandr ? xcb_randr_query_version(c, 1, 5) : xcb_randr_query_version_cookie_t{};
    auto clientList = xcb_intern_atom(c, 0, 16, "_NET_CLIENT_LIST");
    auto wmPid = xcb_intern_atom(c, 0, 11, "_NET_WM_PID");
    Reply<xcb_shm_query_version_reply_t> shmReply(xcb_shm_query_version_reply(c, shmVersion, nullptr));
    if (!shmReply)
        return FrameSourceError{ScreenRefusal::missingExtension, QStringLiteral("MIT-SHM does not answer")};
    if (w.hasXfixes) {
        Reply<xcb_xfixes_query_version_reply_t> r(xcb_xfixes_query_version_reply(c, xfixesVersion, nullptr));
        w.hasXfixes = r && r->major_version >= 2;
        if (settings.showCursor && !w.hasXfixes)
            return FrameSourceError{ScreenRefusal::missingExtension, QStringLiteral("XFIXES 2 is missing")};
    }
    if (w.hasComposite) {
        Reply<xcb_composite_query_version_reply_t> r(
            xcb_composite_query_version_reply(c, compositeVersion, nullptr));
        w.hasComposite = r && (r->major_version > 0 || r->minor_version >= 2);
    }
    if (w.hasDamage) {
        Reply<xcb_damage_query_version_reply_t> r(xcb_damage_query_version_reply(c, damageVersion, nullptr));
        w.hasDamage = bool(r);
        w.damageEventBase = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
    }
    if (w.hasRandr) {
        Reply<xcb_randr_query_version_reply_t> r(xcb_randr_query_version_reply(c, randrVersion, nullptr));
        w.hasRandr = r && (r->major_version > 1 || (r->major_version == 1 && r->minor_version >= 5));
    }
    Reply<xcb_intern_atom_reply_t> clientListReply(xcb_intern_atom_reply(c, clientList, nullptr));
    Reply<xcb_intern_atom_reply_t> wmPidReply(xcb_intern_atom_reply(c, wmPid, nullptr));
    w.clientListAtom = clientListReply ? clientListReply->atom : xcb_atom_t(XCB_ATOM_NONE);
    w.pidAtom = wmPidReply ? wmPidReply->atom : xcb_atom_t(XCB_ATOM_NONE);

    w.c = c;
    w.connection = std::move(connection);
    if (!w.aimAt(target)) {
        w.c = nullptr;
        w.connection.reset();
        return FrameSourceError{std::nullopt, QStringLiteral("no such window or display")};
    }
    // A first read proves that the server gives pictures to this client.
    int stride = 0;
    bool accessError = false;
    if (!w.read(w.screen->root, {0, 0, 1, 1}, &stride, &accessError)) {
        w.releaseShm();
        w.c = nullptr;
        w.connection.reset();
        return FrameSourceError{ScreenRefusal::accessError,
                                QStringLiteral("the X server refused to give the picture")};
    }
    w.onStopped = onStopped;
    w.queue.reopen();
    w.thread = std::thread([worker = worker] { worker->run(); });
    return std::nullopt;
}

QCoro::Task<bool> XcbFrameSource::aim(FrameTarget target) {
    if (!worker || !worker->c)
        co_return false;
    auto promise = std::make_shared<QPromise<bool>>();
    QFuture<bool> future = promise->future();
    promise->start();
    {
        std::lock_guard guard(worker->requestLock);
        if (worker->stopping)
            co_return false;
        worker->requests.emplace_back(target, promise);
    }
    worker->wake.notify_all();
    const bool ok = co_await future;
    co_return ok;
}

void XcbFrameSource::stop() {
    if (!worker)
        return;
    {
        std::lock_guard guard(worker->requestLock);
        worker->stopping = true;
    }
    worker->wake.notify_all();
    if (worker->thread.joinable())
        worker->thread.join();
    worker->queue.close();
}

} // namespace kalto
