#include "EngineTestSupport.h"

#include "engine/calls/BrowserTabs.h"
#include "engine/calls/CallWatcher.h"
#include "engine/capture/ScreenAccess.h"
#include "engine/system/Settings.h"
#include "fakes/FakeAudioActivity.h"
#include "service/Settle.h"
#include "support/FakeProc.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace kalto;
using namespace kalto::test;
using standin::settle;

namespace {

constexpr int ownPid = 500;

AudioProcess proc(int pid, std::optional<QString> appId, bool input, bool output) {
    return AudioProcess{pid, std::move(appId), input, output};
}

// A watcher on fakes with a hand-advanced clock.
struct WatcherRig {
    std::shared_ptr<FakeAudioActivity> audioPtr = std::make_shared<FakeAudioActivity>();
    FakeAudioActivity &audio = *audioPtr;
    MemorySettings settings;
    std::shared_ptr<GatedScreenContent> sourcePtr = std::make_shared<GatedScreenContent>();
    GatedScreenContent &source = *sourcePtr;
    std::shared_ptr<ScreenAccess> screenPtr = std::make_shared<ScreenAccess>(sourcePtr, settings);
    ScreenAccess &screen = *screenPtr;
    std::shared_ptr<TestClock> clockPtr = std::make_shared<TestClock>();
    TestClock &clock = *clockPtr;
    bool screenChecked = true;
    QHash<int, QString> running; // application ids of processes by pid
    int pidLookups = 0;
    std::vector<CallEvent> events;
    std::unique_ptr<CallWatcher> watcher;

    WatcherRig() {
        standin::testApp();
        watcher = std::make_unique<CallWatcher>(CallWatcher::Parts{audioPtr, screenPtr, clockPtr,
                                                                   [this](int pid) -> std::optional<QString> {
                                                                       ++pidLookups;
                                                                       if (running.contains(pid))
                                                                           return running[pid];
                                                                       return std::nullopt;
                                                                   },
                                                                   [this] { return screenChecked; }, ownPid});
        watcher->setOnEvent([this](const CallEvent &e) { events.push_back(e); });
    }
    // One timer firing, `seconds` after the last one.
    void tick(double seconds = 2) {
        clock.advance(seconds);
        settle(watcher->tick());
    }
    void showWindows(QList<ScreenWindow> windows) {
        ScreenContent c;
        c.windows = std::move(windows);
        c.displays = {display(1, 0, 0, 1920, 1080)};
        source.set(c);
    }
};

} // namespace

TEST(CallWatcherSound, MapsProcessesToOwners) {
    WatcherRig rig;
    rig.running[31] = chromeId;   // a browser's audio helper: its own stream names nothing known
    rig.running[ownPid] = zoomId; // never counted, whatever it resolves to
    rig.audio.table = std::vector<AudioProcess>{
        proc(10, zoomId, true, false),
        proc(ownPid, zoomId, true, true),
        proc(31, QStringLiteral("org.example.Unknown"), false, true),
        proc(32, std::nullopt, true, true), // resolves to nothing: left out
        proc(0, std::nullopt, true, true),  // no process known: left out
        proc(33, QStringLiteral("com.tinyspeck.slackmacgap"), false, false),
    };
    const auto s = rig.watcher->sound();
    ASSERT_TRUE(s);
    EXPECT_EQ(s->input, (std::set<AudioOwner>{AudioOwner::ofApp(CallApp::zoom)}));
    EXPECT_EQ(s->output, (std::set<AudioOwner>{AudioOwner::browser()}));
    EXPECT_FALSE(s->page);
    EXPECT_EQ(rig.pidLookups, 2); // 31 and 32: the others name a known program or no process
}

TEST(CallWatcherSound, NoDataIsNotSilence) {
    WatcherRig rig;
    EXPECT_FALSE(rig.watcher->sound());
    rig.audio.table = std::vector<AudioProcess>{};
    ASSERT_TRUE(rig.watcher->sound());
    EXPECT_TRUE(rig.watcher->sound()->input.empty());
}

TEST(CallWatcherTick, ZoomCallStartsAndEndsAfterFiveQuietSeconds) {
    WatcherRig rig;
    rig.audio.table = std::vector<AudioProcess>{proc(10, zoomId, true, true)};
    rig.tick();
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0],
              CallEvent::started(Call{CallApp::zoom, std::nullopt, true, AudioOwner::ofApp(CallApp::zoom)}));
    rig.audio.table = std::vector<AudioProcess>{};
    for (int i = 0; i < 3; ++i)
        rig.tick(); // quiet since +2: 4 s at +6
    EXPECT_EQ(rig.events.size(), 1u);
    rig.tick(); // 6 s
    EXPECT_EQ(rig.events.size(), 2u);
    EXPECT_EQ(rig.events[1], CallEvent::ended());
    EXPECT_EQ(rig.source.requests(), 0); // no browser involved: no window list
}

TEST(CallWatcherTick, LooksForThePageOnlyWithABrowserAndTheScreenFlag) {
    WatcherRig rig;
    rig.showWindows({window(4, chromeId, QStringLiteral("Meet - abc-defg-hij - Google Chrome"), 1280, 720)});

    // A call application alone: no page lookup.
    rig.audio.table = std::vector<AudioProcess>{proc(10, zoomId, true, false)};
    rig.tick();
    EXPECT_EQ(rig.source.requests(), 0);
    rig.audio.table = std::vector<AudioProcess>{};
    for (int i = 0; i < 4; ++i)
        rig.tick();
    ASSERT_EQ(rig.events.size(), 2u);
    rig.events.clear();

    // A browser records but the screen check has not passed for this version: an unsure browser call.
    rig.screenChecked = false;
    rig.audio.table = std::vector<AudioProcess>{proc(20, chromeId, true, true)};
    rig.tick();
    EXPECT_EQ(rig.source.requests(), 0);
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.events[0],
              CallEvent::started(Call{CallApp::other, std::nullopt, false, AudioOwner::browser()}));

    // With the flag: the page is read from the window title, the browser's name stripped.
    rig.screenChecked = true;
    rig.tick();
    EXPECT_EQ(rig.source.requests(), 1);
    EXPECT_EQ(rig.source.inner.lastOnScreenOnly, false); // any window, minimised ones too
    ASSERT_EQ(rig.events.size(), 2u);
    ASSERT_EQ(rig.events[1].kind, CallEvent::Kind::changed);
    EXPECT_EQ(rig.events[1].call->app, CallApp::meet);
    EXPECT_EQ(rig.events[1].call->joinUrl, QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij")));

    // The browser only plays now, but the current call is the browser's: still looked up.
    rig.audio.table = std::vector<AudioProcess>{proc(20, chromeId, false, true)};
    rig.tick();
    EXPECT_EQ(rig.source.requests(), 2);
}

TEST(CallWatcherPage, FirstBrowserWindowWithACallPage) {
    WatcherRig rig;
    rig.showWindows(
        {window(1, zoomId, QStringLiteral("Zoom Meeting"), 800, 600),
         window(2, chromeId, QStringLiteral("Inbox - Google Chrome"), 800, 600),
         window(3, chromeId, QString(), 800, 600),
         window(4, chromeId, QStringLiteral("Standup | Microsoft Teams - Google Chrome"), 800, 600),
         window(5, chromeId, QStringLiteral("Meet - abc-defg-hij - Google Chrome"), 800, 600)});
    auto page = settle(rig.watcher->callPage());
    ASSERT_TRUE(page.value && *page.value);
    EXPECT_EQ((*page.value)->app, CallApp::teams);

    rig.source.inner.refuse(ScreenRefusal::noConnection);
    page = settle(rig.watcher->callPage());
    ASSERT_TRUE(page.value);
    EXPECT_FALSE(*page.value);
    EXPECT_TRUE(rig.screen.blocked());
    // Blocked: no more asking the screen.
    const int asked = rig.source.requests();
    page = settle(rig.watcher->callPage());
    EXPECT_EQ(rig.source.requests(), asked);
}

TEST(CallWatcherTick, ATickWhileOneWaitsReadsNothing) {
    WatcherRig rig;
    rig.showWindows({});
    rig.audio.table = std::vector<AudioProcess>{proc(20, chromeId, true, true)};
    rig.source.gate.closed = true;
    rig.clock.advance(2);
    auto first = rig.watcher->tick(); // waits for the window list
    EXPECT_TRUE(rig.watcher->looking());
    const int reads = rig.audio.reads;
    rig.tick(); // the next firing returns at once
    EXPECT_EQ(rig.audio.reads, reads);
    EXPECT_TRUE(rig.events.empty());
    rig.source.gate.open();
    settle(std::move(first));
    EXPECT_FALSE(rig.watcher->looking());
    ASSERT_EQ(rig.events.size(), 1u);
    // And the next one runs again.
    rig.tick();
    EXPECT_GT(rig.audio.reads, reads);
}

TEST(CallWatcherTick, HoldsTheLastSnapshotWhileTheSoundServerIsGone) {
    WatcherRig rig;
    rig.audio.table = std::vector<AudioProcess>{proc(10, zoomId, true, true)};
    rig.tick();
    ASSERT_EQ(rig.events.size(), 1u);

    // The server goes away (a restart): up to 30 s the call stands.
    rig.audio.table.reset();
    for (int t = 2; t < 30; t += 2)
        rig.tick();
    EXPECT_EQ(rig.events.size(), 1u);
    // It comes back with the call still on: nothing happened.
    rig.audio.table = std::vector<AudioProcess>{proc(10, zoomId, true, true)};
    rig.tick();
    EXPECT_EQ(rig.events.size(), 1u);

    // Gone for good: after 30 s without data nothing counts as recording; the call ends 5 s later.
    rig.audio.table.reset();
    double gone = 0;
    while (rig.events.size() == 1u && gone < 60) {
        rig.tick();
        gone += 2;
    }
    ASSERT_EQ(rig.events.size(), 2u);
    EXPECT_EQ(rig.events[1], CallEvent::ended());
    EXPECT_GE(gone, 30 + 5);
    EXPECT_LE(gone, 30 + 5 + 4);
}

TEST(CallWatcherTick, NothingIsObservedBeforeTheFirstData) {
    WatcherRig rig;
    rig.tick();
    rig.tick();
    EXPECT_TRUE(rig.events.empty());
    EXPECT_FALSE(rig.watcher->current());
    rig.audio.table = std::vector<AudioProcess>{proc(10, zoomId, true, false)};
    rig.tick();
    EXPECT_EQ(rig.events.size(), 1u);
}

TEST(CallWatcherTimer, ObservesEveryTwoSecondsWhileItLives) {
    WatcherRig rig;
    rig.audio.table = std::vector<AudioProcess>{proc(10, zoomId, true, false)};
    EXPECT_TRUE(rig.clock.intervals().empty());
    rig.watcher->start();
    rig.watcher->start(); // once only
    EXPECT_EQ(rig.clock.intervals(), std::vector<double>{2.0});
    rig.clock.fire();
    EXPECT_EQ(rig.audio.reads, 1);
    ASSERT_EQ(rig.events.size(), 1u);
    EXPECT_EQ(rig.watcher->current(), rig.events[0].call);
    // The watcher goes away: a firing touches nothing.
    rig.watcher.reset();
    EXPECT_EQ(rig.clock.fire(), 0);
    EXPECT_EQ(rig.audio.reads, 1);
}

TEST(BrowserTabs, AsksTheRunningListedBrowsersInOrder) {
    standin::testApp();
    QStringList asked;
    BrowserTabs::TabReader reader = [&asked](const BrowserTabs::Browser &b) -> QCoro::Task<QStringList> {
        asked.append(QString::fromUtf16(b.bundleId));
        co_return QStringList{QString::fromUtf16(b.bundleId) + QStringLiteral("/a"), QStringLiteral("same")};
    };
    QStringList running{QStringLiteral("com.apple.Safari"), QStringLiteral("org.gnome.Terminal"), chromeId,
                        QStringLiteral("com.opera.Opera")};
    BrowserTabs tabs([&running] { return running; }, reader);
    auto found = settle(tabs.addresses());
    ASSERT_TRUE(found.value);
    EXPECT_EQ(asked, (QStringList{chromeId, QStringLiteral("com.operasoftware.Opera"),
                                  QStringLiteral("com.apple.Safari")}));
    EXPECT_EQ(found.value->size(), 6); // duplicates stay
    EXPECT_EQ(found.value->first(), QStringLiteral("com.google.Chrome/a"));

    // Letter case counts; nothing listed runs: no reader is asked.
    asked.clear();
    running = {QStringLiteral("com.google.chrome"), QStringLiteral("org.mozilla.firefox")};
    found = settle(tabs.addresses());
    EXPECT_TRUE(asked.isEmpty());
    EXPECT_TRUE(found.value->isEmpty());

    // Without a reader (Linux browsers expose no tab addresses): no addresses.
    running = {chromeId};
    BrowserTabs bare([&running] { return running; });
    EXPECT_EQ(bare.running().size(), 1u);
    EXPECT_TRUE(settle(bare.addresses()).value->isEmpty());
}

TEST(BrowserTabs, HelperOutputIsSplitAndTrimmed) {
    standin::testApp();
    EXPECT_EQ(BrowserTabs::split("https://a.example/x, https://b.example/y\n"),
              (QStringList{QStringLiteral("https://a.example/x"), QStringLiteral("https://b.example/y")}));
    EXPECT_EQ(BrowserTabs::split("one\r\ntwo\n\n,,  \n"),
              (QStringList{QStringLiteral("one"), QStringLiteral("two")}));
    EXPECT_EQ(BrowserTabs::split("\xff"
                                 "bad"),
              QStringList{QStringLiteral("\uFFFDbad")});

    auto got = settle(
        BrowserTabs::run(QStringLiteral("/bin/sh"),
                         {QStringLiteral("-c"), QStringLiteral("printf 'a, b\\n'; echo noise >&2; exit 3")}));
    EXPECT_EQ(*got.value, (QStringList{QStringLiteral("a"), QStringLiteral("b")}));
    got = settle(BrowserTabs::run(QStringLiteral("/nonexistent/helper"), {}));
    EXPECT_TRUE(got.value->isEmpty());
}

TEST(BrowserTabs, HelperIsBoundedInTimeAndOutput) {
    standin::testApp();
    QElapsedTimer clock;
    clock.start();
    auto got = settle(BrowserTabs::run(
        QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("echo early; exec sleep 30")}, 300));
    // Killed at its limit, long before its 30 s (a busy machine may take seconds to start a shell).
    EXPECT_LT(clock.elapsed(), 15000);
    EXPECT_TRUE(got.value->isEmpty()); // killed at the limit: no addresses

    // A flood of output is read while it runs and cut at the cap.
    got = settle(BrowserTabs::run(
        QStringLiteral("/bin/sh"),
        {QStringLiteral("-c"), QStringLiteral("head -c 3000000 /dev/zero | tr '\\0' 'x'; echo; echo tail")},
        5000, 1000));
    ASSERT_EQ(got.value->size(), 1);
    EXPECT_EQ(got.value->first().size(), 1000);
}

TEST(BrowserTabs, RunningApplicationsComeFromTheProcessTable) {
    FakeProc proc;
    auto process = [](int pid, int parent, const char *exe) {
        FakeProc::Process p;
        p.pid = pid;
        p.parent = parent;
        p.exe = QString::fromUtf8(exe);
        return p;
    };
    proc.put(process(11, 1, "/opt/google/chrome/chrome"));
    proc.put(process(12, 11, "/opt/google/chrome/chrome"));
    proc.put(process(13, 1, "/usr/bin/zoom"));
    proc.put(process(14, 1, "/usr/bin/unknown-thing"));
    AppIdResolver resolver(linuxAppId, {}, proc.root());
    QStringList ids = BrowserTabs::runningAppIds(resolver, proc.root());
    ids.sort();
    EXPECT_EQ(ids, (QStringList{chromeId, zoomId}));
}
