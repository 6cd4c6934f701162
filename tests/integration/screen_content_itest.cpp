/*
 * Opens real windows on a running X server and checks what XcbScreenContent reports about them:
 * fields, stacking order, process, app id, visibility and the test process's own windows. Most
 * tests open a window, take a listing through the fixture's synchronous helper and look the window
 * up by id. Where the window manager has to act first, the listing is repeated until its effect
 * shows. The last tests cover the awaited form of the listing and the refusals given when no X
 * server can be reached.
 */
#include "core/calls/AppIdentity.h"
#include "integration/ScreenTestSupport.h"
#include "platform/linux/XcbScreenContent.h"

#include <QCoro/QCoroTask>

#include <xcb/xcb.h>

#include <cstdlib>
#include <unistd.h>

using namespace kalto;
using namespace kalto::test;

namespace {

class ScreenContentTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // GTEST_SKIP returns from SetUp, and GoogleTest then leaves the test body out, so no test
        // here starts without a display.
        if (!haveDisplay())
            GTEST_SKIP() << "run inside x-harness.sh";
        app();
    }
    // Lists on the calling thread, so a resolver may capture a test's locals by reference. The
    // empty display name means the one in DISPLAY. Passing this process's pid is what lets
    // OwnWindowsAreNamed find its window in ownWindows.
    static ScreenContentReply list(bool onScreenOnly = true,
                                   const WindowAppIdResolver &resolver = windowAppIdResolver()) {
        return XcbScreenContent::enumerate({}, onScreenOnly, resolver, ::getpid());
    }
};

TEST_F(ScreenContentTest, ListsATestWindowWithItsFields) {
    auto meeting = openWindow(
        {"--title", "Weekly sync", "--class", "zoom,zoom", "--size", "640x480", "--pos", "200,150"});
    ASSERT_NE(meeting.id, 0u);
    const auto reply = list();
    ASSERT_TRUE(reply.content) << reply.detail.toStdString();
    const ScreenWindow *w = findWindow(*reply.content, meeting.id);
    ASSERT_TRUE(w);
    EXPECT_EQ(w->title, QStringLiteral("Weekly sync"));
    EXPECT_EQ(w->frame.width, 640);
    EXPECT_EQ(w->frame.height, 480);
    EXPECT_GE(w->frame.x, 200); // the window manager's frame may push the client area right and down
    EXPECT_GE(w->frame.y, 150);
    // With the window asked for at 200,150, decorations may shift it by up to 59 pixels right and
    // 69 down. The size must match exactly, because it is that of the client area.
    EXPECT_LT(w->frame.x, 260);
    EXPECT_LT(w->frame.y, 220);
    EXPECT_EQ(w->identity.pid, meeting.pid());
    EXPECT_EQ(w->identity.wmInstance, QStringLiteral("zoom"));
    EXPECT_EQ(w->identity.wmClass, QStringLiteral("zoom"));
    // The first check ties the listing to the table's class lookup. The second pins the id itself,
    // so a changed table entry cannot pass by agreeing with itself.
    EXPECT_EQ(w->appId, linuxAppId(IdentityKind::wmClass, u"zoom"));
    EXPECT_EQ(w->appId, QStringLiteral("us.zoom.xos"));
    EXPECT_TRUE(w->normalLayer);
    EXPECT_TRUE(w->onScreen);
    EXPECT_EQ(w->types, QStringList{QStringLiteral("normal")});

    // One display of the whole screen (Xvfb names no primary monitor: the first is the main one);
    // the pointer is on it.
    ASSERT_EQ(reply.content->displays.size(), 1);
    const ScreenDisplay d = reply.content->displays[0];
    EXPECT_EQ(d.frame, (PixelRect{0, 0, 1920, 1080}));
    EXPECT_EQ(reply.content->mainDisplay(), d);
    ASSERT_TRUE(reply.content->pointer);
    EXPECT_TRUE(d.frame.contains(reply.content->pointer->x, reply.content->pointer->y));
}

TEST_F(ScreenContentTest, ListsFrontToBack) {
    auto back = openWindow({"--title", "Back", "--pos", "10,10"});
    auto front = openWindow({"--title", "Front", "--pos", "50,50"});
    const auto reply = list();
    ASSERT_TRUE(reply.content);
    // -1 means not found, and the assertions below rule it out before the order is compared. A
    // lower index is nearer the front, so the window opened last must come first.
    qsizetype backAt = -1, frontAt = -1;
    for (qsizetype i = 0; i < reply.content->windows.size(); ++i) {
        if (reply.content->windows[i].id == back.id)
            backAt = i;
        if (reply.content->windows[i].id == front.id)
            frontAt = i;
    }
    ASSERT_GE(backAt, 0);
    ASSERT_GE(frontAt, 0);
    EXPECT_LT(frontAt, backAt);
}

TEST_F(ScreenContentTest, FindsTheProcessThroughXResWithoutWmPid) {
    auto w = openWindow({"--title", "No pid", "--class", "google-chrome,Google-chrome", "--no-pid"});
    const auto reply = list();
    ASSERT_TRUE(reply.content);
    const ScreenWindow *listed = findWindow(*reply.content, w.id);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->identity.pid, w.pid());
    EXPECT_EQ(listed->appId, QStringLiteral("com.google.Chrome"));
}

TEST_F(ScreenContentTest, AsksTheInjectedResolver) {
    auto w = openWindow({"--title", "Unknown app", "--class", "frobnicator,Frobnicator"});
    std::vector<WindowIdentity> asked;
    // The return type is spelled out because the two returns, a QString and nullopt, would not
    // deduce to one type.
    const auto reply = list(true, [&](const WindowIdentity &identity) -> std::optional<QString> {
        asked.push_back(identity);
        if (identity.wmClass == QStringLiteral("Frobnicator"))
            return QStringLiteral("org.example.Frobnicator");
        return std::nullopt;
    });
    ASSERT_TRUE(reply.content);
    const ScreenWindow *listed = findWindow(*reply.content, w.id);
    ASSERT_TRUE(listed);
    EXPECT_EQ(listed->appId, QStringLiteral("org.example.Frobnicator"));
    // One question per listed window, the other windows on the screen included.
    EXPECT_EQ(asked.size(), std::size_t(reply.content->windows.size()));
    // Without a resolver, and for an unknown program with the table, there is no id.
    EXPECT_EQ(findWindow(*list(true, {}).content, w.id)->appId, std::nullopt);
    EXPECT_EQ(findWindow(*list().content, w.id)->appId, std::nullopt);
}

TEST_F(ScreenContentTest, MinimisedWindowsAreNotOnScreen) {
    auto w = openWindow({"--title", "Minimised"});
    // Ask the window manager to iconify it, as a minimise button does.
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // 15 is the length of the atom's name, which xcb takes without a terminator. The reply is
    // malloc'd and belongs to the caller, so it is freed once the atom is copied into the message.
    auto *changeState = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 15, "WM_CHANGE_STATE"), nullptr);
    xcb_client_message_event_t message{};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = w.id;
    message.type = changeState->atom;
    message.data.data32[0] = 3; // IconicState
    std::free(changeState);
    // Asked again each second until the window manager has done it: one that is still taking the
    // window on (slow on a busy machine) drops the request.
    auto asked = std::chrono::steady_clock::time_point();
    EXPECT_TRUE(eventually([&] {
        // The time starts at the clock's epoch, so the first pass normally sends at once. Later
        // passes only poll until a second has gone by.
        if (std::chrono::steady_clock::now() - asked >= std::chrono::seconds(1)) {
            // The request goes to the root window with the substructure masks, since that is where
            // a window manager listens for it. Sent to the window itself, it would not reach the
            // manager.
            xcb_send_event(c, 0, screen->root,
                           XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                           reinterpret_cast<const char *>(&message));
            xcb_flush(c);
            asked = std::chrono::steady_clock::now();
        }
        // Off-screen windows must be included here: the on-screen listing drops a minimised
        // window, and the wait could never succeed.
        const auto now = list(false);
        const ScreenWindow *listed = now.content ? findWindow(*now.content, w.id) : nullptr;
        return listed && !listed->onScreen;
    }));
    xcb_disconnect(c);

    const auto all = list(false);
    ASSERT_TRUE(all.content);
    const ScreenWindow *listed = findWindow(*all.content, w.id);
    ASSERT_TRUE(listed);
    EXPECT_FALSE(listed->onScreen);
    EXPECT_TRUE(listed->states.contains(QStringLiteral("hidden")));
    // The temporary reply lives until the end of this statement, so the pointer found inside it is
    // still valid when checked.
    EXPECT_FALSE(findWindow(*list(true).content, w.id));
}

TEST_F(ScreenContentTest, WindowsVanishingDuringTheListingAreSkipped) {
    auto steady = openWindow({"--title", "Steady"});
    auto churn = openWindow({"--churn", "--title", "Churn"}); // never announces; runs until killed
    // Sixty listings give many chances for a window to vanish between being named and being
    // queried. The listing must neither fail nor lose the steady window.
    for (int i = 0; i < 60; ++i) {
        const auto reply = list(false);
        ASSERT_TRUE(reply.content) << i << ": " << reply.detail.toStdString();
        ASSERT_TRUE(findWindow(*reply.content, steady.id)) << i;
        for (const auto &w : reply.content->windows)
            EXPECT_GT(w.frame.width, 0) << "a vanished window leaked into the list";
    }
}

TEST_F(ScreenContentTest, OwnWindowsAreNamed) {
    int screenNumber = 0;
    xcb_connection_t *c = xcb_connect(nullptr, &screenNumber);
    ASSERT_FALSE(xcb_connection_has_error(c));
    xcb_screen_t *screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const xcb_window_t w = xcb_generate_id(c);
    xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 100, 100, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
    auto *pidAtom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, 11, "_NET_WM_PID"), nullptr);
    const uint32_t pid = uint32_t(::getpid());
    // Set before the window is mapped, so a listing that sees the window on screen can already
    // read its pid.
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, pidAtom->atom, XCB_ATOM_CARDINAL, 32, 1, &pid);
    std::free(pidAtom);
    xcb_map_window(c, w);
    // Waiting for any reply forces a round trip: the server has handled the requests above by the
    // time it arrives.
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
    // The window manager takes the window on meanwhile (a busy machine takes its time).
    ScreenContentReply reply;
    EXPECT_TRUE(eventually([&] {
        reply = list();
        return reply.content && reply.content->ownWindows.contains(w);
    }));
    ASSERT_TRUE(reply.content);
    EXPECT_TRUE(reply.content->ownWindows.contains(w));
    EXPECT_EQ(reply.content->ownPid, ::getpid());
    // Closing the connection destroys the window, so this has to come after the checks.
    xcb_disconnect(c);
}

TEST_F(ScreenContentTest, TheListingRunsOffTheCallingThread) {
    auto w = openWindow({"--title", "Async"});
    XcbScreenContent source(windowAppIdResolver());
    // waitFor runs an event loop on this thread until the task finishes, so the task can resume
    // here.
    const auto reply = QCoro::waitFor(source.content(true));
    ASSERT_TRUE(reply.content);
    EXPECT_TRUE(findWindow(*reply.content, w.id));
}

TEST_F(ScreenContentTest, NoXServerIsARefusal) {
    const auto reply = XcbScreenContent::enumerate(":4093", true, {}, ::getpid());
    EXPECT_FALSE(reply.content);
    EXPECT_EQ(reply.refusal, ScreenRefusal::noConnection);

    // A Wayland session without an X server.
    const QByteArray saved = qgetenv("DISPLAY");
    // The empty display name falls back to DISPLAY, so it must be gone for the connection to fail.
    qunsetenv("DISPLAY");
    qputenv("WAYLAND_DISPLAY", "wayland-0");
    const auto wayland = XcbScreenContent::enumerate({}, true, {}, ::getpid());
    // The environment is shared by the whole process, so it is put back before the checks and
    // later tests find their display again.
    qputenv("DISPLAY", saved);
    qunsetenv("WAYLAND_DISPLAY");
    EXPECT_EQ(wayland.refusal, ScreenRefusal::noConnection);
    EXPECT_TRUE(wayland.detail.contains(QStringLiteral("Wayland")));
}

} // namespace
