/*
 * Runs the X11 frame source and the screen listing against a live X server and checks what comes
 * out: pixel colours, frame sizes, counters, errors and waiting times. The fixture lists the
 * screen once per test to find the main display, and its helpers look up where a window really
 * ended up and pop frames until one is new enough to judge. A typical test opens windows of a
 * plain colour, starts a source aimed at the display or a window, and samples points of the 1280 x
 * 720 frame worked out from the scaling. Two tests start an X server of their own, because they
 * kill or pause it and the shared one has to survive for the others.
 */
#include "integration/ScreenTestSupport.h"
#include "platform/linux/XcbFrameSource.h"
#include "platform/linux/XcbScreenContent.h"

#include <QCoro/QCoroTask>

#include <xcb/xcb.h>

#include <atomic>
#include <condition_variable>
#include <csignal>
#include <mutex>
#include <unistd.h>

using namespace kalto;
using namespace kalto::test;
using namespace std::chrono_literals;

namespace {

// Expected colours are in Y'CbCr, as the frames are, so no test converts a frame back to RGB.
const Yuv red = bt709(255, 0, 0);
const Yuv blue = bt709(0, 0, 255);
const Yuv white = bt709(255, 255, 255);
// Video-range black: luma 16 and neutral chroma 128. Letterbox bars, masked windows and the bare
// desktop are all expected to have this value.
const Yuv black{16, 128, 128};

// Each test gets a fresh fixture, but they share one X server, so a window of an earlier test may
// still be closing when the next one begins.
class FramesTest : public ::testing::Test {
  protected:
    // A skip or a fatal failure in here keeps the test body from running, so the bodies can use
    // display without checking that it was filled.
    void SetUp() override {
        if (!haveDisplay())
            GTEST_SKIP() << "run inside x-harness.sh";
        app();
        const auto reply = XcbScreenContent::enumerate({}, true, {}, ::getpid());
        ASSERT_TRUE(reply.content);
        display = *reply.content->mainDisplay();
    }

    // The window's frame as listed; waits for a window that is not listed yet.
    PixelRect frameOf(quint32 window) {
        // The loop lists at least once before looking at the deadline. A window shows up in the
        // listing some time after it is opened, hence the polling every 100 ms.
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(testkit::patienceMs);
        do {
            const auto reply = XcbScreenContent::enumerate({}, true, {}, ::getpid());
            if (reply.content)
                if (const ScreenWindow *w = findWindow(*reply.content, window))
                    return w->frame;
            std::this_thread::sleep_for(100ms);
        } while (std::chrono::steady_clock::now() < deadline);
        // Running out of time gives a default rectangle and no test failure of its own. A caller
        // that depends on the place checks the result, as the tests do with the width of 300.
        return PixelRect{};
    }

    // The first frame grabbed at or after `after`.
    static std::optional<VideoFrame>
    frameAfter(FrameSource &source, std::chrono::steady_clock::time_point after,
               std::chrono::milliseconds wait = std::chrono::milliseconds(testkit::patienceMs)) {
        // The deadline is looked at only between pops, so the whole wait can run over by up to one
        // 100 ms pop.
        const auto deadline = std::chrono::steady_clock::now() + wait;
        // Frames carry their time as nanoseconds since the steady clock's epoch, so the limit is
        // brought to the same form. Older frames are popped and dropped, which keeps a picture
        // queued before a change from being judged after it.
        const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(after.time_since_epoch());
        while (std::chrono::steady_clock::now() < deadline)
            if (auto f = source.frames().waitPop(100ms); f && f->time >= since)
                return f;
        return std::nullopt;
    }

    // With ownPid 0 no window is masked. A real process id makes the source black out that
    // process's windows in display captures.
    static FrameSettings settings(bool cursor = false, qint64 ownPid = 0) {
        FrameSettings s;
        s.showCursor = cursor;
        s.ownPid = ownPid;
        return s;
    }

    ScreenDisplay display;
};

TEST_F(FramesTest, DisplayFramesShowTheWindowWhereItIs) {
    auto w = openWindow({"--title", "Red", "--size", "300x600", "--pos", "100,100", "--colour", "ff0000"});
    // The place is read from the listing, not taken from --pos, since the window manager has the
    // last word. It also means the window is listed before the source starts.
    const PixelRect r = frameOf(w.id);
    ASSERT_EQ(r.width, 300);
    XcbFrameSource source;
    // Taken before start, so that even the very first frame counts as new enough.
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(source.start({FrameTarget::Kind::display, display.id, {}}, settings()), std::nullopt);
    auto f = frameAfter(source, before);
    // Taken once the frame is in hand, which makes it an upper limit for the time of the grab.
    const auto after = std::chrono::steady_clock::now();
    ASSERT_TRUE(f);
    EXPECT_EQ(f->width, 1280);
    EXPECT_EQ(f->height, 720);
    // 1,382,400 bytes: one luma byte per pixel and half a byte per pixel for the chroma, which has
    // half the resolution both ways.
    EXPECT_EQ(f->data.size(), 1280u * 720 * 3 / 2);
    // Stamped on the monotonic clock at the grab.
    EXPECT_LE(f->time, std::chrono::duration_cast<std::chrono::nanoseconds>(after.time_since_epoch()));
    // 1920 x 1080 scaled by 2/3.
    const double k = 1280.0 / 1920.0;
    // For a window at 100,100 the middle is 250,400 on the screen and 166,266 in the frame. The
    // next point lies 10 screen pixels inside the top left corner, so a picture that is shifted or
    // wrongly scaled fails even when the middle happens to be red.
    EXPECT_TRUE(near(pixel(*f, int((r.x + 150) * k), int((r.y + 300) * k)), red));
    EXPECT_TRUE(near(pixel(*f, int((r.x + 10) * k), int((r.y + 10) * k)), red));
    EXPECT_TRUE(near(pixel(*f, 1200, 650), black));
    // 20 screen pixels to the right of the window's right edge, about 13 in the frame.
    EXPECT_TRUE(near(pixel(*f, int((r.x + 320) * k), int((r.y + 300) * k)), black));
    source.stop();
}

TEST_F(FramesTest, ATallWindowIsLetterboxed) {
    auto w = openWindow({"--title", "Tall", "--size", "300x600", "--colour", "0000ff"});
    XcbFrameSource source;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(source.start({FrameTarget::Kind::window, w.id, {}}, settings()), std::nullopt);
    auto f = frameAfter(source, before);
    ASSERT_TRUE(f);
    ASSERT_EQ(f->width, 1280);
    ASSERT_EQ(f->height, 720);
    // 300 x 600 fits as 360 x 720 from x 460.
    for (int y : {2, 360, 717}) {
        // The scale is 720 / 600 = 1.2, so the picture covers x 460 to 820. The samples stay 4
        // pixels inside and 6 outside these edges, because chroma is shared between neighbouring
        // pixels and the edge itself may be a mixture. Rows 2 and 717 show that the picture fills
        // the full height.
        EXPECT_TRUE(near(pixel(*f, 640, y), blue)) << y;
        EXPECT_TRUE(near(pixel(*f, 464, y), blue)) << y;
        EXPECT_TRUE(near(pixel(*f, 816, y), blue)) << y;
        EXPECT_TRUE(near(pixel(*f, 0, y), black)) << y;
        EXPECT_TRUE(near(pixel(*f, 454, y), black)) << y;
        EXPECT_TRUE(near(pixel(*f, 826, y), black)) << y;
        EXPECT_TRUE(near(pixel(*f, 1279, y), black)) << y;
    }
}

TEST_F(FramesTest, ACoveredWindowShowsItsOwnPixels) {
    // Opened first, so that the blue window is stacked over it.
    auto below =
        openWindow({"--title", "Below", "--size", "400x300", "--pos", "300,300", "--colour", "ff0000"});
    auto above =
        openWindow({"--title", "Above", "--size", "400x300", "--pos", "300,300", "--colour", "0000ff"});
    const PixelRect a = frameOf(above.id), b = frameOf(below.id);
    // Only with equal frames is the red window covered completely; otherwise red could be seen
    // without the source doing anything special.
    ASSERT_EQ(a, b) << "the window manager placed them apart";
    XcbFrameSource source;
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(source.start({FrameTarget::Kind::window, below.id, {}}, settings()), std::nullopt);
    auto f = frameAfter(source, before);
    ASSERT_TRUE(f);
    // Reading the screen at this place would give the blue of the window on top.
    EXPECT_TRUE(near(pixel(*f, 640, 360), red));
}

TEST_F(FramesTest, ReAimsWithoutRestarting) {
    auto first =
        openWindow({"--title", "First", "--size", "400x300", "--pos", "100,100", "--colour", "ff0000"});
    auto second =
        openWindow({"--title", "Second", "--size", "400x300", "--pos", "700,400", "--colour", "0000ff"});
    XcbFrameSource source;
    ASSERT_EQ(source.start({FrameTarget::Kind::window, first.id, {}}, settings()), std::nullopt);
    auto f = frameAfter(source, std::chrono::steady_clock::now());
    ASSERT_TRUE(f);
    EXPECT_TRUE(near(pixel(*f, 640, 360), red));

    EXPECT_TRUE(QCoro::waitFor(source.aim({FrameTarget::Kind::window, second.id, {}})));
    // The time is taken after aim has finished, so a picture of the first window that is still
    // queued is passed over.
    f = frameAfter(source, std::chrono::steady_clock::now());
    ASSERT_TRUE(f);
    EXPECT_TRUE(near(pixel(*f, 640, 360), blue));

    // A window that does not exist: the aim stays where it was.
    EXPECT_FALSE(QCoro::waitFor(source.aim({FrameTarget::Kind::window, 0x7fffff, {}})));
    f = frameAfter(source, std::chrono::steady_clock::now());
    ASSERT_TRUE(f);
    EXPECT_TRUE(near(pixel(*f, 640, 360), blue));

    // The display, cropped to the first window: the same picture as the window itself.
    const PixelRect r = frameOf(first.id);
    EXPECT_TRUE(QCoro::waitFor(source.aim({FrameTarget::Kind::display, display.id, r})));
    f = frameAfter(source, std::chrono::steady_clock::now());
    ASSERT_TRUE(f);
    EXPECT_TRUE(near(pixel(*f, 640, 360), red));
    // The scale is 720 / 300 = 2.4, so this point is about 17 screen pixels from the window's left
    // edge and 2 from its top. A crop only slightly too high would show here.
    EXPECT_TRUE(near(pixel(*f, 200, 5), red));
    EXPECT_TRUE(near(pixel(*f, 100, 360), black)); // 400 x 300 fits as 960 x 720 from x 160

    source.stop();
    // The window still exists, so the answer is false because of the stop alone, and the wait for
    // it must end rather than hang.
    EXPECT_FALSE(QCoro::waitFor(source.aim({FrameTarget::Kind::window, first.id, {}})));
}

TEST_F(FramesTest, OwnWindowsAreMaskedInDisplayCaptures) {
    int screenNumber = 0;
    // The windows belong to this connection and the server destroys them when it closes, so it
    // stays open until the last frame has been checked.
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t own = xcb_generate_id(c);
    // The server reads the values in the order of the mask bits, lowest first: back pixel, then
    // override-redirect.
    const uint32_t values[] = {screen->white_pixel, 1}; // white, override-redirect: stays where it is put
    xcb_create_window(c, XCB_COPY_FROM_PARENT, own, screen->root, 600, 300, 600, 300, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual,
                      XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    // 11 is the length of the name, and 0 lets the server create the atom if nobody has used it
    // yet. The X server does not label windows with a process id by itself, so the test sets the
    // property, before the window is mapped.
    auto *pidAtom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    const uint32_t pid = uint32_t(::getpid());
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, own, pidAtom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(pidAtom);
    xcb_map_window(c, own);
    // A round trip: requests of one connection are handled in order, so once this reply is here
    // the server has dealt with the window and its property.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // A managed window of this process too, as the app's own windows are.
    const xcb_window_t managed = xcb_generate_id(c);
    const uint32_t whitePixel[] = {screen->white_pixel};
    // Without override-redirect the window manager decides where this one goes, so 0,0 is only a
    // request and the real place has to be looked up.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, managed, screen->root, 0, 0, 300, 200, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL, whitePixel);
    pidAtom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, managed, pidAtom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(pidAtom);
    xcb_map_window(c, managed);
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The window manager has placed the managed one once it is listed at the same place twice.
    PixelRect m;
    // m starts out empty, so the first look can never count as settled; two looks in a row must
    // give the same rectangle, 300 wide.
    EXPECT_TRUE(eventually([&] {
        const PixelRect now = frameOf(managed);
        const bool settled = now.width == 300 && now == m;
        m = now;
        return settled;
    }));
    ASSERT_EQ(m.width, 300);

    const double k = 1280.0 / 1920.0;
    {
        // The control: without masking both windows are white in the frame, so black further down
        // comes from the masking and not from a window that never appeared. The unmanaged window's
        // middle, 900,450 on the screen, lands at about 600,300.
        XcbFrameSource plain;
        ASSERT_EQ(plain.start({FrameTarget::Kind::display, display.id, {}}, settings(false, 0)),
                  std::nullopt);
        auto f = frameAfter(plain, std::chrono::steady_clock::now());
        ASSERT_TRUE(f);
        EXPECT_TRUE(near(pixel(*f, int(900 * k), int(450 * k)), white));
        EXPECT_TRUE(near(pixel(*f, int((m.x + 150) * k), int((m.y + 100) * k)), white));
    }
    XcbFrameSource masked;
    ASSERT_EQ(masked.start({FrameTarget::Kind::display, display.id, {}}, settings(false, ::getpid())),
              std::nullopt);
    auto f = frameAfter(masked, std::chrono::steady_clock::now());
    ASSERT_TRUE(f);
    EXPECT_TRUE(near(pixel(*f, int((m.x + 150) * k), int((m.y + 100) * k)), black));
    EXPECT_TRUE(near(pixel(*f, int(900 * k), int(450 * k)), black)); // the unmanaged one too
    xcb_disconnect(c);
}

TEST_F(FramesTest, TheCursorIsDrawn) {
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // With no source window the position is absolute on the root. 1500,900 on the screen becomes
    // 1000,600 in the frame, the middle of the block searched below.
    xcb_warp_pointer(c, XCB_NONE, screen->root, 0, 0, 0, 0, 1500, 900);
    // Waits until the server has handled the warp before the connection is closed.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    xcb_disconnect(c);

    // Gives the highest luma in an 80 x 80 block around the pointer. Searching a block means that
    // neither the cursor's shape nor its hot spot has to be known.
    auto brightest = [](const VideoFrame &f) {
        int most = 0;
        for (int y = 560; y < 640; ++y)
            for (int x = 960; x < 1040; ++x)
                most = std::max(most, pixel(f, x, y).y);
        return most;
    };
    XcbFrameSource without;
    ASSERT_EQ(without.start({FrameTarget::Kind::display, display.id, {}}, settings(false)), std::nullopt);
    auto f = frameAfter(without, std::chrono::steady_clock::now());
    ASSERT_TRUE(f);
    // Black has luma 16, so 20 leaves a little room for rounding. It also shows that nothing else
    // bright lies in the block, without which the check with the cursor would prove nothing.
    EXPECT_LE(brightest(*f), 20);
    XcbFrameSource with;
    ASSERT_EQ(with.start({FrameTarget::Kind::display, display.id, {}}, settings(true)), std::nullopt);
    f = frameAfter(with, std::chrono::steady_clock::now());
    ASSERT_TRUE(f);
    // Well above black but below the 235 of white, since a thin light part of the cursor is
    // blended with its surroundings when scaled down.
    EXPECT_GE(brightest(*f), 100);
}

TEST_F(FramesTest, AStillPictureGoesAgainFromTheBufferHandedBack) {
    // A consumer that hands every buffer back, as the capture does: the picture sent again once a
    // second is the one it handed back, not read again.
    XcbFrameSource source;
    ASSERT_EQ(source.start({FrameTarget::Kind::display, display.id, {}}, settings()), std::nullopt);
    std::vector<std::vector<std::uint8_t>> pictures;
    // The last picture read and its repeats are alike (a window of an earlier test may still have
    // been closing at the start).
    auto alike = [&] {
        // Counts back from the newest picture while they are equal: A, B, B, B gives 3. With no
        // pictures the index test fails first, so back() is not called on an empty vector.
        std::size_t n = 0;
        for (std::size_t i = pictures.size(); i-- > 0 && pictures[i] == pictures.back();)
            ++n;
        return n;
    };
    // At least three and a half seconds (three repeats at one a second), longer while the machine is
    // too busy to have sent them.
    const auto least = std::chrono::steady_clock::now() + 3500ms;
    const auto most = std::chrono::steady_clock::now() + std::chrono::milliseconds(testkit::patienceMs);
    while (std::chrono::steady_clock::now() < most) {
        if (auto f = source.frames().waitPop(50ms)) {
            // Copied before the buffer is moved back to the source, which is free to overwrite it.
            pictures.push_back(f->data);
            source.frames().recycle(std::move(f->data));
        }
        const auto seen = source.counters();
        // The least time alone does not end the loop: one picture read and two repeats make the
        // three that must be alike.
        if (std::chrono::steady_clock::now() >= least && seen.repeated >= 2 && seen.reused >= 2 &&
            alike() >= 3)
            break;
    }
    // Also the baseline for the grab count at the end, so it is taken before the new window opens.
    const auto still = source.counters();
    EXPECT_GE(still.repeated, 2u);
    EXPECT_GE(still.reused, 2u);
    // Reuse happens only as part of a repeat, so it cannot be the larger count.
    EXPECT_LE(still.reused, still.repeated);
    EXPECT_GE(alike(), 3u) << pictures.size() << " pictures";

    // A change is read again, into a buffer handed back.
    auto w = openWindow({"--title", "Change", "--colour", "00ff00"});
    std::optional<VideoFrame> changed;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(testkit::patienceMs);
    // Repeats of the still picture go back to the source, and the first picture that differs is
    // kept and ends the loop.
    while (std::chrono::steady_clock::now() < deadline && !changed) {
        if (auto f = source.frames().waitPop(50ms)) {
            if (f->data != pictures.back())
                changed = std::move(f);
            else
                source.frames().recycle(std::move(f->data));
        }
    }
    ASSERT_TRUE(changed);
    // The count must have risen, which shows that the different picture came from a new grab and
    // not from a repeat.
    EXPECT_GT(source.counters().grabbed, still.grabbed);
}

TEST_F(FramesTest, AStillScreenIsNotGrabbedAgain) {
    XcbFrameSource source;
    ASSERT_EQ(source.start({FrameTarget::Kind::display, display.id, {}}, settings()), std::nullopt);
    // Over two and a half seconds of a still screen: no more than a picture a second.
    std::this_thread::sleep_for(2500ms);
    const auto still = source.counters();
    EXPECT_LE(still.grabbed, 3u); // the first picture (and at most a late change)
    EXPECT_LE(still.repeated, 3u);
    int frames = 0;
    while (source.frames().tryPop())
        ++frames;
    // Up to 3 grabbed and 3 repeated.
    EXPECT_LE(frames, 6);
    // Sent again once a second (a busy machine may be late with it).
    EXPECT_TRUE(eventually([&] {
        while (source.frames().tryPop())
            ++frames;
        // The two frames are the first picture and one repeat. Frames drained above are already in
        // the count.
        return source.counters().repeated >= 1 && frames >= 2;
    }));

    // Read before the window opens; read afterwards, it could already include the grab the test
    // waits for.
    const auto before = source.counters().grabbed;
    auto w = openWindow({"--title", "Change", "--colour", "00ff00"});
    EXPECT_TRUE(eventually([&] { return source.counters().grabbed > before; }));
}

TEST_F(FramesTest, AServerThatGoesAwayStopsGrabbing) {
    // An X server of this test's own, to be killed.
    QProcess server;
    const QByteArray name = startOwnXServer(server);
    ASSERT_FALSE(name.isEmpty());
    const auto reply = XcbScreenContent::enumerate(name, true, {}, ::getpid());
    ASSERT_TRUE(reply.content) << reply.detail.toStdString();

    XcbFrameSource source(name);
    std::mutex lock;
    std::condition_variable stopped;
    std::optional<FrameSourceError> error;
    // Set before start, so a breakdown cannot come before there is anyone to tell. The error is
    // written under the lock because the test waits for it with the condition variable.
    source.onStopped = [&](const FrameSourceError &e) {
        std::lock_guard guard(lock);
        error = e;
        stopped.notify_all();
    };
    ASSERT_EQ(source.start({FrameTarget::Kind::display, reply.content->mainDisplay()->id, {}}, settings()),
              std::nullopt);
    // Shows that grabbing works before the server is killed, so the error that follows is a
    // breakdown and not a failed start.
    ASSERT_TRUE(frameAfter(source, std::chrono::steady_clock::now()));
    server.kill();
    server.waitForFinished(5000);
    std::unique_lock guard(lock);
    // The predicate is checked before waiting, so a callback that has already run is not missed.
    ASSERT_TRUE(stopped.wait_for(guard, std::chrono::milliseconds(testkit::patienceMs),
                                 [&] { return error.has_value(); }));
    EXPECT_EQ(error->refusal, ScreenRefusal::noConnection);
    // onStopped takes the same lock, so it is not held any longer than the error is needed.
    guard.unlock();
    // The queue is closed: waiting for a frame returns at once.
    while (source.frames().tryPop()) {
    }
    // The queue was emptied first, since a leftover frame would be handed out instead of the empty
    // answer. Returning within half the allowed wait tells a closed queue from a wait that simply
    // ran out.
    const auto before = std::chrono::steady_clock::now();
    EXPECT_FALSE(source.frames().waitPop(std::chrono::milliseconds(testkit::patienceMs)));
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(testkit::patienceMs / 2));
}

TEST_F(FramesTest, APausedServerHoldsUpNeitherStopNorTheListing) {
    // An X server of this test's own, to be paused.
    QProcess server;
    const QByteArray name = startOwnXServer(server);
    ASSERT_FALSE(name.isEmpty());
    const pid_t serverPid = pid_t(server.processId());
    const auto reply = XcbScreenContent::enumerate(name, true, {}, ::getpid());
    ASSERT_TRUE(reply.content) << reply.detail.toStdString();

    XcbFrameSource source(name);
    // Atomic, so that the callback may count from a thread other than the test's.
    std::atomic<int> stoppedBySelf{0};
    source.onStopped = [&](const FrameSourceError &) { ++stoppedBySelf; };
    // With the cursor shown, every tick asks the server for it.
    ASSERT_EQ(
        source.start({FrameTarget::Kind::display, reply.content->mainDisplay()->id, {}}, settings(true)),
        std::nullopt);
    ASSERT_TRUE(frameAfter(source, std::chrono::steady_clock::now()));
    ::kill(serverPid, SIGSTOP);
    // SIGSTOP freezes the server but leaves its connections open, so a client sees silence and no
    // error. That is the case in which a plain wait for a reply would not end.
    std::this_thread::sleep_for(300ms); // a tick is now waiting for the server

    auto before = std::chrono::steady_clock::now();
    source.stop();
    EXPECT_LT(std::chrono::steady_clock::now() - before,
              10s);              // where the paused server would hold it for ever
    EXPECT_EQ(stoppedBySelf, 0); // stopping is no breakdown

    // Asks the same paused server, with a time-out of one second.
    XcbScreenContent listing({}, name, 1000ms);
    before = std::chrono::steady_clock::now();
    const auto late = QCoro::waitFor(listing.content(true));
    const auto took = std::chrono::steady_clock::now() - before;
    // The lower limit shows that the listing really waited for its time-out and did not fail at
    // once; 900 instead of 1000 ms leaves some slack for the timer.
    EXPECT_GE(took, 900ms);
    EXPECT_LT(took, 10s); // its time-out, never the paused server's whim
    EXPECT_FALSE(late.content);
    EXPECT_FALSE(late.refusal); // not answering in time is no refusal
    EXPECT_FALSE(late.detail.isEmpty());

    ::kill(serverPid, SIGCONT);
    server.kill();
    server.waitForFinished(5000);
}

TEST_F(FramesTest, StartFailures) {
    // A display number at which no server is expected to listen.
    XcbFrameSource noServer(":4093");
    const auto refused = noServer.start({FrameTarget::Kind::display, display.id, {}}, settings());
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->refusal, ScreenRefusal::noConnection);

    XcbFrameSource noWindow;
    // The server can be reached here and only the target is missing, so start must fail without
    // naming a refusal.
    const auto missing = noWindow.start({FrameTarget::Kind::window, 0x7fffff, {}}, settings());
    ASSERT_TRUE(missing);
    EXPECT_EQ(missing->refusal, std::nullopt); // not a refusal of the screen

    XcbFrameSource twice;
    ASSERT_EQ(twice.start({FrameTarget::Kind::display, display.id, {}}, settings()), std::nullopt);
    // A second start on a running source gives an error, even for the same target.
    EXPECT_TRUE(twice.start({FrameTarget::Kind::display, display.id, {}}, settings()));
}

} // namespace
