#include "platform/linux/XcbFrameSource.h"

#include "platform/linux/FrameScaler.h"
#include "platform/linux/XcbCommon.h"
#include "platform/linux/XcbImageReader.h"
#include "platform/linux/XcbOverlay.h"

#include <QCoroFuture>
#include <QFuture>
#include <QPromise>

#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <deque>
#include <thread>
#include <unistd.h>

namespace kalto {

namespace {

using xcb::IntRect;
using xcb::Reply;
using Clock = std::chrono::steady_clock;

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

// The grabbing loop: a tick at each interval reads the target (in strips, through the image reader),
// draws the overlay and scales it into the frame queue; re-aim requests are answered between ticks.
struct XcbFrameSource::Worker {
    static constexpr std::size_t stripBytes = 1 << 20;
    // How long stop() lets a tick finish before it cuts the connection.
    static constexpr std::chrono::milliseconds stopGrace{250};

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

    // `requestLock` guards `requests`, `stopping` and `finished`, shared between the caller's thread
    // and the grabber.
    std::mutex requestLock;
    std::condition_variable wake;
    std::condition_variable ended;
    std::deque<std::pair<FrameTarget, std::shared_ptr<QPromise<bool>>>> requests;
    bool stopping = false;
    bool finished = false;
    std::thread thread;

    std::atomic<std::uint64_t> grabbed{0}, repeated{0}, reused{0};
    std::function<void(const FrameSourceError &)> onStopped;

    // Grabbing thread only.
    XcbImageReader reader;
    XcbOverlay overlay;
    IntRect displayRect; // the display target's rectangle in root coordinates
    xcb_damage_damage_t damage = XCB_NONE;
    xcb_window_t redirected = XCB_NONE; // window redirected through Composite
    bool dirty = true;
    int ticks = 0;
    IntRect lastRegion;
    FrameScaler scaler;
    Clock::time_point lastSent{};
    // The bytes of the last picture read. Only this thread writes pictures, and only after clearing
    // this, so a buffer handed back with these bytes still holds that picture.
    const std::uint8_t *lastPicture = nullptr;
    FrameSourceError stopError;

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
        } else if (!xcb::windowRect(c, screen->root, t.id)) {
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
            auto rect = xcb::windowRect(c, screen->root, target.id);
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
                overlay.refreshOwnWindows();
            }
            onRoot = displayRect;
            whole = displayRect;
        }
        if (!target.crop.isNull()) {
            const IntRect crop = toInt(target.crop);
            onRoot = xcb::intersect(onRoot, {onRoot.x + crop.x, onRoot.y + crop.y, crop.width, crop.height});
        }
        if (onRoot.empty())
            return true;

        if (overlay.updateCursor())
            dirty = true;
        if (!(onRoot == lastRegion))
            dirty = true;
        if (!hasDamage)
            dirty = true;

        bool repeat = false;
        if (!dirty) {
            // Nothing changed: skip the picture, but send it again once a second so the video keeps
            // time. No copy is kept for this: when the consumer has handed the last picture's buffer
            // back, it goes again as it is; otherwise the picture is read again.
            if (now - lastSent < std::chrono::seconds(1))
                return true;
            repeat = true;
        }
        std::vector<std::uint8_t> buffer = queue.spare();
        const std::size_t frameBytes = std::size_t(settings.width) * std::size_t(settings.height) * 3 / 2;
        if (repeat && lastPicture && buffer.data() == lastPicture && buffer.size() == frameBytes) {
            ++repeated;
            ++reused;
            if (queue.push(VideoFrame{settings.width, settings.height, grabTime, std::move(buffer)}))
                lastSent = now;
            return true;
        }
        // The buffer is written again (or freed): it holds the last picture no more.
        lastPicture = nullptr;
        if (damage != XCB_NONE)
            xcb_damage_subtract(c, damage, XCB_NONE, XCB_NONE); // changes from now on mark the next tick
        dirty = false;
        lastRegion = onRoot;

        // The picture is read and scaled in strips of at most `stripBytes`, so the shared memory
        // segment stays small whatever the display's size (a whole 1080p picture at once would add
        // 8 MB to the resident set). Each strip is one request, which costs the X server: at 15
        // pictures a second, 1 MiB strips (8 for 1080p) took it about 0.005 CPU-s/s less than
        // 256 KiB ones, and 2 MiB strips no less than 1 MiB.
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
            onRoot = xcb::intersect(onRoot, {0, 0, screen->width_in_pixels, screen->height_in_pixels});
            if (onRoot.empty())
                return true;
            source = onRoot;
        }
        VideoFrame frame;
        frame.data = std::move(buffer); // the scaler writes every byte again
        frame.width = settings.width;
        frame.height = settings.height;
        frame.time = grabTime;
        bool accessError = false;
        bool complete = scaler.begin(onRoot.width, onRoot.height, frame);
        const int stripRows = std::max(1, int(stripBytes / (std::size_t(onRoot.width) * 4)));
        for (int top = 0; complete && top < onRoot.height; top += stripRows) {
            const int rows = std::min(stripRows, onRoot.height - top);
            const XcbImageReader::Pixels pixels =
                reader.read(drawable, {source.x, source.y + top, source.width, rows});
            accessError = accessError || pixels.accessError;
            if (!pixels.data) {
                complete = false;
                break;
            }
            overlay.apply(pixels.data, pixels.stride, {onRoot.x, onRoot.y + top, onRoot.width, rows},
                          !isWindow);
            complete = scaler.slice(pixels.data, top, rows, pixels.stride);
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
        lastPicture = frame.data.data();
        if (queue.push(std::move(frame)))
            lastSent = now;
        return true;
    }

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
        }
        reader.release();
        if (!xcb_connection_has_error(c))
            xcb_flush(c);
        queue.close();
        std::deque<std::pair<FrameTarget, std::shared_ptr<QPromise<bool>>>> left;
        bool asked = false;
        {
            std::lock_guard guard(requestLock);
            asked = stopping; // a connection cut by stop() is no breakdown
            stopping = true;
            left.swap(requests);
        }
        for (auto &[t, promise] : left) {
            promise->addResult(false);
            promise->finish();
        }
        if (broken && !asked && onStopped)
            onStopped(stopError);
        {
            std::lock_guard guard(requestLock);
            finished = true;
        }
        ended.notify_all();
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
    return {worker->grabbed.load(), worker->repeated.load(), worker->reused.load()};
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
    if (!w.screen)
        return FrameSourceError{ScreenRefusal::noConnection, QStringLiteral("the X connection broke")};
    w.settings = settings;

    auto present = [c](xcb_extension_t *ext) { return xcb::hasExtension(c, ext); };
    w.hasShm = present(&xcb_shm_id);
    w.hasXfixes = present(&xcb_xfixes_id);
    w.hasComposite = present(&xcb_composite_id);
    w.hasDamage = present(&xcb_damage_id);
    w.hasRandr = present(&xcb_randr_id);
    if (xcb_connection_has_error(c)) // it tells of no extension at all
        return FrameSourceError{ScreenRefusal::noConnection, QStringLiteral("the X connection broke")};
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
        const std::optional<uint8_t> firstEvent = xcb::firstEventOf(c, &xcb_damage_id);
        w.hasDamage = r && firstEvent;
        w.damageEventBase = firstEvent.value_or(0);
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
    w.reader.attach(c, w.hasShm);
    w.overlay.attach(
        {c, w.screen, settings.showCursor && w.hasXfixes, settings.ownPid, w.clientListAtom, w.pidAtom});
    if (!w.aimAt(target)) {
        w.c = nullptr;
        w.connection.reset();
        return FrameSourceError{std::nullopt, QStringLiteral("no such window or display")};
    }
    // A first read proves that the server gives pictures to this client.
    if (!w.reader.read(w.screen->root, {0, 0, 1, 1}).data) {
        w.reader.release();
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
    if (worker->thread.joinable()) {
        {
            // A tick that waits on a server that does not answer (a paused or hung X server) is
            // cut short: with the connection shut, every pending reply fails at once.
            std::unique_lock guard(worker->requestLock);
            if (!worker->ended.wait_for(guard, Worker::stopGrace, [this] { return worker->finished; }))
                xcb::shutDown(worker->c);
        }
        worker->thread.join();
    }
    worker->queue.close();
}

} // namespace kalto
