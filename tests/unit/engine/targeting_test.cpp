/*
 * Checks how a recording picks what to film for a call and how it moves that aim while the call
 * runs. The pure choices (page title, call window, active display, description text) are run
 * through tables of cases, with no capture involved. The asynchronous parts, target() and
 * follow(), run on a rig that joins a gated screen source, a test capture and a log collector.
 * Each such test sets the screen content first, then settles the task, then reads the resulting
 * aim, the aims the capture received or the logged lines. Tests that call follow() also set the
 * capture's current aim beforehand, because the decision depends on it.
 */
#include "EngineTestSupport.h"

#include "core/service/SaveError.h"
#include "engine/calls/BrowserTitles.h"
#include "engine/calls/Targeting.h"
#include "engine/capture/ScreenAccess.h"
#include "engine/system/Settings.h"
#include "service/Settle.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace kalto;
using namespace kalto::test;
using standin::settle;

namespace {

const QString firefoxId = QStringLiteral("org.mozilla.firefox");

// The owner decides which windows can belong to a call. zoomCall accepts one application's
// windows, while browserCall names no particular browser, so Chrome and Firefox windows both
// compete for it.
const Call zoomCall{CallApp::zoom, std::nullopt, true, AudioOwner::ofApp(CallApp::zoom)};
const Call browserCall{CallApp::meet, std::nullopt, true, AudioOwner::browser()};
const Call manual{CallApp::other, std::nullopt, true, AudioOwner::ofApp(CallApp::other)};

// Builds content with no pointer position and no windows of our own; tests that need them set them
// afterwards. The process id 4242 comes back in the OwnApp values expected further down.
ScreenContent contentOf(QList<ScreenWindow> windows,
                        QList<ScreenDisplay> displays = {display(7, 0, 0, 1920, 1080)}) {
    ScreenContent c;
    c.windows = std::move(windows);
    c.displays = std::move(displays);
    c.ownPid = 4242;
    return c;
}

// Reduces the chosen window to its id, so that "no window" can be compared with an expected
// std::nullopt in the same table.
std::optional<quint32> chosen(const ScreenContent &content, const Call &call) {
    const auto w = Targeting::callWindow(content, call);
    return w ? std::optional<quint32>(w->id) : std::nullopt;
}

} // namespace

TEST(BrowserTitles, StripsTheOwningBrowsersNameOnly) {
    struct Case {
        QString appId, title, page;
    };
    // The separator before the browser's name differs: a hyphen for Chrome and Chromium, an em
    // dash for Firefox. The Edge title also carries a zero-width space (U+200B) inside the name,
    // so a plain comparison with "Microsoft Edge" would not match it.
    const Case cases[] = {
        {QStringLiteral("org.chromium.Chromium"), QStringLiteral("Meet - abc-defg-hij - Chromium"),
         QStringLiteral("Meet - abc-defg-hij")},
        {chromeId, QStringLiteral("Weekly | Teams - Google Chrome"), QStringLiteral("Weekly | Teams")},
        {firefoxId, QStringLiteral("Weekly | Teams \u2014 Mozilla Firefox"),
         QStringLiteral("Weekly | Teams")},
        {QStringLiteral("com.microsoft.Edge"), QStringLiteral("Sync - Microsoft\u200b Edge"),
         QStringLiteral("Sync")},
        // Another browser's name stays: only the window's own browser is stripped.
        {chromeId, QStringLiteral("Page \u2014 Mozilla Firefox"),
         QStringLiteral("Page \u2014 Mozilla Firefox")},
        {zoomId, QStringLiteral("Zoom - Google Chrome"), QStringLiteral("Zoom - Google Chrome")},
        // A title that is only the suffix is not emptied.
        {chromeId, QStringLiteral(" - Google Chrome"), QStringLiteral(" - Google Chrome")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(pageTitle(c.appId, c.title), c.page) << c.title.toStdString();

    // The Teams page rule tests how a title ends: it matches only without the browser's name.
    EXPECT_FALSE(callPage(u"Weekly | Teams - Google Chrome"));
    // The same title that callPage() has just rejected is recognised here, because
    // windowCallPage() gets the application id and can drop " - Google Chrome" before the page
    // rules run.
    const auto teams = windowCallPage(chromeId, QStringLiteral("Weekly | Teams - Google Chrome"));
    ASSERT_TRUE(teams);
    EXPECT_EQ(teams->app, CallApp::teams);
    // The join address is rebuilt from the meeting code in the title; no address is passed in.
    const auto meet = windowCallPage(firefoxId, QStringLiteral("Meet - abc-defg-hij \u2014 Mozilla Firefox"));
    ASSERT_TRUE(meet);
    EXPECT_EQ(meet->joinUrl, QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij")));
    // A window without a title shows no call page, even in a known browser.
    EXPECT_FALSE(windowCallPage(chromeId, QString()));
}

// A window qualifies only if its application maps to the call's owner, it is on screen in the
// normal layer, and it measures at least 320 x 200. Among those the largest area wins, except that
// for a browser call a window showing the call page beats a larger one without it.
TEST(CallWindow, PicksTheCallsLargestWindow) {
    struct Case {
        const char *name;
        QList<ScreenWindow> windows;
        Call call;
        std::optional<quint32> want;
    };
    // The helpers take the window by value and return the changed copy, so a case can flip one
    // property inside its initializer.
    auto offScreen = [](ScreenWindow w) {
        w.onScreen = false;
        return w;
    };
    auto above = [](ScreenWindow w) {
        w.normalLayer = false;
        return w;
    };
    // Every ordered comparison with NaN is false. A size check written as "reject if smaller than
    // 320" would therefore let NaN through; the check has to accept only sizes proven large
    // enough.
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // Worked areas: 800 x 600 and 600 x 800 are both 480000, so the first listed stays, while 801
    // x 600 is 480600 and replaces it. The comparison must be strictly greater, or ties would go
    // to the last window. The 300-wide chat in the first case is also below the minimum width.
    const Case cases[] = {
        {"meeting window over a narrow chat",
         {window(1, zoomId, "Zoom Meeting", 1280, 720), window(2, zoomId, "Chat", 300, 600)},
         zoomCall,
         1},
        {"smaller browser window showing the call page",
         {window(1, chromeId, "Inbox - Mail - Google Chrome", 1600, 1000),
          window(2, chromeId, "Meet - abc-defg-hij - Google Chrome", 800, 600)},
         browserCall,
         2},
        {"no call page: the largest browser window",
         {window(1, chromeId, "Inbox", 800, 600), window(2, firefoxId, "News", 1200, 800)},
         browserCall,
         2},
        {"equal areas: the first listed",
         {window(1, zoomId, "a", 800, 600), window(2, zoomId, "b", 600, 800)},
         zoomCall,
         1},
        {"a later, strictly larger window wins",
         {window(1, zoomId, "a", 800, 600), window(2, zoomId, "b", 801, 600)},
         zoomCall,
         2},
        {"320 x 200 is accepted", {window(1, zoomId, "a", 320, 200)}, zoomCall, 1},
        {"319 wide is not", {window(1, zoomId, "a", 319, 200)}, zoomCall, std::nullopt},
        {"199 high is not", {window(1, zoomId, "a", 320, 199)}, zoomCall, std::nullopt},
        {"a width that is not a number", {window(1, zoomId, "a", nan, 600)}, zoomCall, std::nullopt},
        {"a height that is not a number", {window(1, zoomId, "a", 800, nan)}, zoomCall, std::nullopt},
        {"no application", {window(1, QString(), "Zoom Meeting", 1280, 720)}, zoomCall, std::nullopt},
        {"an application that maps to no owner",
         {window(1, QStringLiteral("org.gnome.Terminal"), "Zoom", 1920, 1080)},
         zoomCall,
         std::nullopt},
        {"another call application",
         {window(1, QStringLiteral("com.tinyspeck.slackmacgap"), "x", 800, 600)},
         zoomCall,
         std::nullopt},
        {"a browser window for an app call",
         {window(1, chromeId, "Zoom Meeting", 800, 600)},
         zoomCall,
         std::nullopt},
        {"an app window for a browser call",
         {window(1, zoomId, "Zoom Meeting", 800, 600)},
         browserCall,
         std::nullopt},
        {"not on screen", {offScreen(window(1, zoomId, "a", 800, 600))}, zoomCall, std::nullopt},
        {"kept above others", {above(window(1, zoomId, "a", 800, 600))}, zoomCall, std::nullopt},
        {"the manual recording's call has no window",
         {window(1, zoomId, "a", 800, 600)},
         manual,
         std::nullopt},
        {"nothing listed", {}, zoomCall, std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(chosen(contentOf(c.windows), c.call), c.want) << c.name;
}

TEST(ActiveDisplay, FollowsThePointerElseTheMainDisplay) {
    // The primary display is deliberately the second one, so falling back to the primary (2)
    // cannot be confused with falling back to the first listed (1).
    const QList<ScreenDisplay> two{display(1, 0, 0, 1920, 1080), display(2, 1920, 0, 1280, 1024, true)};
    struct Case {
        const char *name;
        QList<ScreenDisplay> displays;
        std::optional<PointerPosition> pointer;
        std::optional<quint32> want;
    };
    const QList<ScreenDisplay> noPrimary{display(1, 0, 0, 1920, 1080), display(2, 1920, 0, 1280, 1024)};
    // The displays touch at x = 1920, which is the first one's right edge and the second one's
    // left edge. Expecting 2 there means the left edge is inclusive and the right edge exclusive,
    // so a pointer on the seam belongs to one display only.
    const Case cases[] = {
        {"pointer on the first", two, PointerPosition{100, 100}, 1},
        {"pointer on the second", two, PointerPosition{2000, 10}, 2},
        {"left edge belongs to the display", two, PointerPosition{1920, 0}, 2},
        {"pointer outside every display: the primary", two, PointerPosition{5000, 5000}, 2},
        {"no pointer: the primary", two, std::nullopt, 2},
        {"no primary: the first", noPrimary, PointerPosition{-5, -5}, 1},
        {"no display at all", {}, PointerPosition{0, 0}, std::nullopt},
    };
    for (const Case &c : cases) {
        ScreenContent content = contentOf({}, c.displays);
        content.pointer = c.pointer;
        const auto d = Targeting::activeDisplay(content);
        EXPECT_EQ(d ? std::optional<quint32>(d->id) : std::nullopt, c.want) << c.name;
    }
}

TEST(Describe, WritesTheExactTexts) {
    struct Case {
        CaptureTarget target;
        QString text;
    };
    // Sizes are cut, not rounded: 1279.9 x 719.5 becomes 1279×719. Each control character or line
    // separator in a title becomes one space, so "\r\n" leaves two, and the text stays on one
    // line. The title literal is split after \x1b because a hex escape would otherwise swallow the
    // following "e". The id 4000000000 exceeds the signed 32-bit range, so it must be printed as
    // unsigned.
    const Case cases[] = {
        {CaptureTarget::display(display(1, 0, 0, 1512, 982)), QStringLiteral("screen 1 1512\u00D7982")},
        {CaptureTarget::window(window(5, chromeId, "Weekly sync", 1280, 720)),
         QStringLiteral("window com.google.Chrome \u201CWeekly sync\u201D 1280\u00D7720")},
        {CaptureTarget::window(window(5, chromeId, "x", 1279.9, 719.5)),
         QStringLiteral("window com.google.Chrome \u201Cx\u201D 1279\u00D7719")},
        {CaptureTarget::window(window(5, QString(), QString(), 640, 480)),
         QStringLiteral("window ? \u201C\u201D 640\u00D7480")},
        {CaptureTarget::window(window(5, zoomId,
                                      "a\nb\r\nc\td\x1b"
                                      "e\u2028f\u0085g",
                                      800, 600)),
         QStringLiteral("window us.zoom.xos \u201Ca b  c d e f g\u201D 800\u00D7600")},
        {CaptureTarget::display(display(4000000000u, 0, 0, 3840, 2160)),
         QStringLiteral("screen 4000000000 3840\u00D72160")},
    };
    for (const Case &c : cases)
        EXPECT_EQ(Targeting::description(c.target), c.text);
}

namespace {

// Members are initialized in declaration order, and each relies on earlier ones: the screen access
// needs the source and the settings, and the targeting needs the screen access. Reordering them
// would pass on objects not yet constructed. The references are shorthand for the shared objects
// behind the pointers.
struct TargetingRig {
    MemorySettings settings;
    std::shared_ptr<GatedScreenContent> sourcePtr = std::make_shared<GatedScreenContent>();
    GatedScreenContent &source = *sourcePtr;
    std::shared_ptr<ScreenAccess> screenPtr = std::make_shared<ScreenAccess>(sourcePtr, settings);
    ScreenAccess &screen = *screenPtr;
    Targeting targeting{screenPtr};
    std::shared_ptr<TestCapture> capturePtr = std::make_shared<TestCapture>();
    TestCapture &capture = *capturePtr;
    LogLines log;
};

} // namespace

TEST(Target, FilmsTheCallWindowElseTheMainDisplay) {
    TargetingRig rig;
    // Display 2 is primary but listed second, so the fallback checks below can tell the primary
    // from the first.
    rig.source.set(contentOf({window(3, zoomId, "Zoom Meeting", 1280, 720)},
                             {display(1, 0, 0, 1920, 1080), display(2, 1920, 0, 1920, 1080, true)}));
    auto aim = settle(rig.targeting.target(zoomCall));
    ASSERT_TRUE(aim.value);
    ASSERT_TRUE(aim.value->target.isWindow());
    EXPECT_EQ(aim.value->target.windowOf()->id, 3u);
    // The target comes with our own process id and windows, taken from the same content; this
    // content lists no own windows, hence the empty list.
    EXPECT_EQ(aim.value->own, (OwnApp{4242, {}}));
    EXPECT_EQ(rig.source.inner.lastOnScreenOnly, true);

    // The manual recording and a call without a window film the main (primary) display.
    for (const Call &call : {manual, browserCall}) {
        aim = settle(rig.targeting.target(call));
        ASSERT_TRUE(aim.value);
        ASSERT_TRUE(aim.value->target.isDisplay());
        EXPECT_EQ(aim.value->target.displayOf()->id, 2u);
    }
    // Without a primary display: the first.
    rig.source.set(contentOf({}, {display(8, 0, 0, 800, 600), display(9, 800, 0, 800, 600)}));
    aim = settle(rig.targeting.target(manual));
    ASSERT_TRUE(aim.value);
    EXPECT_EQ(aim.value->target.displayOf()->id, 8u);
}

// Both failures surface as the same SaveError, so blocked() is what tells them apart: it stays
// false when the content merely has no display and turns true when the screen source refuses.
TEST(Target, FailsWithoutContentOrDisplay) {
    TargetingRig rig;
    rig.source.set(contentOf({}, {}));
    auto none = settle(rig.targeting.target(manual));
    ASSERT_TRUE(none.error);
    EXPECT_EQ(saveErrorOf(none.error), SaveError::failed);
    EXPECT_FALSE(rig.screen.blocked()); // no display is no refusal

    rig.source.inner.refuse(ScreenRefusal::noConnection);
    auto refused = settle(rig.targeting.target(manual));
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(saveErrorOf(refused.error), SaveError::failed);
    EXPECT_TRUE(rig.screen.blocked());
    // The log is compared as a whole, so the earlier attempt without a display must not have
    // written anything.
    EXPECT_EQ(rig.log.lines, QStringList{QString::fromUtf8(ScreenAccess::blockedLine)});
}

// A Zoom window is on offer while the capture films a display, so a lookup would have something to
// move to. Zero requests shows that follow() stops before asking for content, not merely that it
// found no window.
TEST(Follow, NeverTouchesTheScreenForTheManualRecording) {
    TargetingRig rig;
    rig.source.set(contentOf({window(3, zoomId, "Zoom Meeting", 1280, 720)}));
    TestCapture &capture = rig.capture;
    capture.current = CaptureAimed{CaptureAimed::Kind::display, 7};
    settle(rig.targeting.follow(manual, rig.capturePtr));
    EXPECT_EQ(rig.source.requests(), 0);
    EXPECT_TRUE(capture.aims.empty());
}

TEST(Follow, MovesToThePresentedDisplayAndBackLoggingOnce) {
    TargetingRig rig;
    TestCapture &capture = rig.capture;
    capture.current = CaptureAimed{CaptureAimed::Kind::window, 3};
    const QList<ScreenDisplay> displays{display(1, 0, 0, 1920, 1080, true), display(2, 1920, 0, 1280, 1024)};
    // Window 4 is the sign that the call is presenting. At 60 high it is under the minimum height,
    // so it could never be picked as the call's window itself. Window 3 is still listed, yet the
    // aim leaves it: presenting outranks keeping the current window.
    ScreenContent presenting = contentOf({window(3, zoomId, "Zoom Meeting", 1280, 720),
                                          window(4, zoomId, "Zoom is sharing your screen", 400, 60)},
                                         displays);
    // x = 2000 lies within the second display (1920 up to 3200), which is not the primary, so the
    // expected aim must come from the pointer and not from the fallback.
    presenting.pointer = PointerPosition{2000, 500};
    presenting.ownWindows = {77};
    rig.source.set(presenting);

    settle(rig.targeting.follow(zoomCall, rig.capturePtr));
    ASSERT_EQ(capture.aims.size(), 1u);
    EXPECT_EQ(capture.aims[0], CaptureTarget::display(displays[1]));
    // Our own process and window 77 travel with the new aim as what the capture has to leave out.
    EXPECT_EQ(capture.lastExcluding, (OwnApp{4242, {77}}));
    settle(rig.targeting.follow(zoomCall, rig.capturePtr)); // the pointer stays there: nothing more
    EXPECT_EQ(capture.aims.size(), 1u);
    EXPECT_EQ(rig.log.lines, QStringList{QStringLiteral("presenting: recording screen 2 1280\u00D71024")});

    // Presenting ends: back to the call's window, once.
    rig.source.set(contentOf({window(3, zoomId, "Zoom Meeting", 1280, 720)}, displays));
    settle(rig.targeting.follow(zoomCall, rig.capturePtr));
    settle(rig.targeting.follow(zoomCall, rig.capturePtr));
    // Four checks in total gave two aims and two log lines: a check that finds the aim already
    // right neither aims nor logs.
    ASSERT_EQ(capture.aims.size(), 2u);
    EXPECT_EQ(capture.aims[1].windowOf()->id, 3u);
    EXPECT_EQ(rig.log.lines.size(), 2);
    EXPECT_EQ(rig.log.lines[1],
              QStringLiteral("following: window us.zoom.xos \u201CZoom Meeting\u201D 1280\u00D7720"));
}

// Window 9 is listed first and is also larger, so neither order nor area could explain staying on
// window 3. Only the rule that a listed window is kept does, which stops the recording from
// jumping between windows during a call.
TEST(Follow, KeepsAListedWindowAndReplacesAClosedOne) {
    TargetingRig rig;
    TestCapture &capture = rig.capture;
    capture.current = CaptureAimed{CaptureAimed::Kind::window, 3};
    // A larger call window appears: the current one stays while it is listed.
    rig.source.set(
        contentOf({window(9, zoomId, "Zoom Meeting 2", 1920, 1080), window(3, zoomId, "Zoom", 800, 600)}));
    settle(rig.targeting.follow(zoomCall, rig.capturePtr));
    EXPECT_TRUE(capture.aims.empty());
    // It closes: the largest current call window takes over.
    rig.source.set(
        contentOf({window(9, zoomId, "Zoom Meeting 2", 1920, 1080), window(10, zoomId, "Zoom", 800, 600)}));
    settle(rig.targeting.follow(zoomCall, rig.capturePtr));
    ASSERT_EQ(capture.aims.size(), 1u);
    EXPECT_EQ(capture.aims[0].windowOf()->id, 9u);
    // No call window at all: the aim stays, also on a display.
    capture.current = CaptureAimed{CaptureAimed::Kind::display, 7};
    // The fallback to a display belongs to target(), at the start. Once recording, follow() leaves
    // the aim alone when it finds no call window.
    rig.source.set(contentOf({}));
    settle(rig.targeting.follow(zoomCall, rig.capturePtr));
    EXPECT_EQ(capture.aims.size(), 1u);
    // No content: nothing.
    rig.source.inner.refuse(ScreenRefusal::accessError);
    // A refused request still lets the task finish, and the count shows that the aim was left as
    // it was.
    settle(rig.targeting.follow(zoomCall, rig.capturePtr));
    EXPECT_EQ(capture.aims.size(), 1u);
}

TEST(Follow, SkipsACheckWhileTheLastOneRuns) {
    TargetingRig rig;
    TestCapture &capture = rig.capture;
    capture.current = CaptureAimed{CaptureAimed::Kind::display, 7};
    rig.source.set(contentOf({window(3, zoomId, "Zoom Meeting", 1280, 720)}));
    // The closed gate holds the content request, which keeps the first check unfinished for as
    // long as the test needs.
    rig.source.gate.closed = true;
    auto first = rig.targeting.follow(zoomCall, rig.capturePtr); // waits for the content
    // The flag is already set although nothing has settled the first task yet, so follow() starts
    // running when called and not when awaited.
    EXPECT_TRUE(rig.targeting.following());
    // This settles while the gate is still closed, so the second call must return without waiting
    // for content of its own.
    settle(rig.targeting.follow(zoomCall, rig.capturePtr)); // due meanwhile: skipped
    // The source counts a request only once the gate lets it through, so the waiting one does not
    // show yet.
    EXPECT_EQ(rig.source.requests(), 0);
    rig.source.gate.open();
    settle(std::move(first));
    // The flag has to clear when a check ends, or every later check would be skipped.
    EXPECT_FALSE(rig.targeting.following());
    EXPECT_EQ(capture.aims.size(), 1u);
    // One request for two calls means the skipped check was dropped and not queued to run after
    // the first.
    EXPECT_EQ(rig.source.requests(), 1);
    EXPECT_EQ(rig.log.lines.size(), 1);
}
