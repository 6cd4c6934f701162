// The call watcher against the real backends: a private PulseAudio daemon with test programs
// posing as call applications, and an X session (x-harness.sh) with a browser-like window.
#include "integration/LiveClock.h"
#include "integration/PulseDaemon.h"
#include "integration/ScreenTestSupport.h"

#include "engine/calls/CallWatcher.h"
#include "engine/capture/ScreenAccess.h"
#include "engine/system/Settings.h"
#include "engine/text/Log.h"
#include "platform/linux/PulseActivity.h"
#include "platform/linux/XcbScreenContent.h"

#include <QElapsedTimer>
#include <gtest/gtest.h>

using namespace kalto;
using namespace kalto::test;

namespace {

// Appended to the arguments of each spawned test program. With --raw the bytes carry no file
// header, so /dev/zero can serve as a sound file: its zeros read as float samples of silence.
const QStringList rawArgs = {QStringLiteral("--format=float32le"), QStringLiteral("--rate=48000"),
                             QStringLiteral("--channels=1"), QStringLiteral("--raw")};

// SetUp builds a chain in which each link needs the one before: the daemon, the activity reading
// that daemon's server, and the watcher over activity and screen. Tests then start programs on the
// daemon and wait for what the watcher's callback adds to events.
class CallWatcherLive : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        Log::setFolder(QString());
        ASSERT_TRUE(haveDisplay()) << "run under x-harness.sh";
        daemon = PulseDaemon::start();
        ASSERT_TRUE(daemon);
        activity = std::make_shared<PulseActivity>(AppIdResolver{}, daemon->server());
        activity->start();
        // processes() stays empty until the activity has a first answer from the daemon. Waiting
        // here means the watcher starts with a known state. A failed ASSERT in SetUp skips the
        // test body, but TearDown still runs.
        ASSERT_TRUE(waitUntil([&] { return activity->processes().has_value(); }, testkit::patienceMs));
        screen = std::make_shared<ScreenAccess>(std::make_shared<XcbScreenContent>(windowAppIdResolver()),
                                                settings);
        watcher = std::make_unique<CallWatcher>(
            CallWatcher::Parts{activity, screen, std::make_shared<LiveClock>(), {}, [] { return true; }, 0});
        watcher->setOnEvent([this](const CallEvent &e) {
            events.push_back(e);
            eventTimes.push_back(clock.elapsed());
        });
        // Must start before the watcher, since the event callback reads elapsed(), which is
        // undefined on a timer that was never started.
        clock.start();
        watcher->start();
    }
    void TearDown() override {
        // The callback writes into events and eventTimes, which are declared after the watcher and
        // so would be destroyed before it. Resetting the watcher here ends its use of them, and
        // lets go of the activity while the daemon still runs.
        watcher.reset();
        activity.reset();
    }

    std::unique_ptr<QProcess> spawn(const QString &program, const QStringList &args, const QString &prop) {
        // PULSE_PROP sets the client's properties, which is how parec or pacat poses as another
        // application.
        return daemon->spawn(program, args + rawArgs, {QStringLiteral("PULSE_PROP=") + prop});
    }

    MemorySettings settings;
    std::unique_ptr<PulseDaemon> daemon;
    std::shared_ptr<PulseActivity> activity;
    std::shared_ptr<ScreenAccess> screen;
    std::unique_ptr<CallWatcher> watcher;
    std::vector<CallEvent> events;
    // Filled in step with events: eventTimes[i] is when events[i] arrived, in milliseconds on
    // clock.
    std::vector<qint64> eventTimes;
    QElapsedTimer clock;
};

} // namespace

TEST_F(CallWatcherLive, ZoomRecorderAndPlayerAreACallThatEndsFiveSecondsAfterTheyStop) {
    const QString zoom = QStringLiteral("application.id=us.zoom.xos");
    auto recorder = spawn(QStringLiteral("parec"), {QStringLiteral("--device=mic")}, zoom);
    // /dev/zero has no end, so the player runs until it is killed.
    auto player = spawn(
        QStringLiteral("pacat"),
        {QStringLiteral("--playback"), QStringLiteral("--device=speakers"), QStringLiteral("/dev/zero")},
        zoom);
    ASSERT_TRUE(recorder && player);
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }, testkit::patienceMs));
    EXPECT_EQ(events[0],
              CallEvent::started(Call{CallApp::zoom, std::nullopt, true, AudioOwner::ofApp(CallApp::zoom)}));
    EXPECT_FALSE(screen->blocked());

    // Still going a few ticks later.
    waitUntil([] { return false; }, 4500);
    // Further ticks during an unchanged call must not report it again.
    EXPECT_EQ(events.size(), 1u);

    // Read before the kills and on the same clock as eventTimes, so the difference below includes
    // the time taken to stop both programs.
    const qint64 stopped = clock.elapsed();
    recorder->kill();
    player->kill();
    recorder->waitForFinished(5000);
    player->waitForFinished(5000);
    ASSERT_TRUE(waitUntil([&] { return events.size() >= 2; }, testkit::patienceMs));
    EXPECT_EQ(events[1], CallEvent::ended());
    const qint64 after = eventTimes[1] - stopped;
    // Quiet from the first tick after the stop, ended at the first tick 5 s later (a busy machine may
    // see the stop and run the ticks a few seconds late).
    EXPECT_GE(after, 5000);
    // In milliseconds: the 5 s of quiet, two tick intervals (one to notice the stop, one to reach
    // the tick that ends the call) and 5 s of slack.
    EXPECT_LE(after, 5000 + 2000 * CallWatcher::intervalSec + 5000);
}

TEST_F(CallWatcherLive, BrowserWindowTitledLikeAMeetPageGivesThePage) {
    TestWindow browser =
        openWindow({QStringLiteral("--title"), QStringLiteral("Meet - abc-defg-hij - Chromium"),
                    QStringLiteral("--class"), QStringLiteral("chromium,Chromium"), QStringLiteral("--size"),
                    QStringLiteral("800x600")});
    ASSERT_NE(browser.id, 0u);
    // Asked before anything records, so the page comes from the window title alone: its
    // abc-defg-hij becomes the path of the join URL.
    auto page = QCoro::waitFor(watcher->callPage());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->app, CallApp::meet);
    EXPECT_EQ(page->joinUrl, QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij")));

    // A browser takes the microphone: the call is the Meet page's, and sure.
    auto recorder = spawn(QStringLiteral("parec"), {QStringLiteral("--device=mic")},
                          QStringLiteral("application.process.binary=chromium"));
    ASSERT_TRUE(recorder);
    // No player is started here: a recording browser with a Meet page open is enough for a call.
    ASSERT_TRUE(waitUntil([&] { return !events.empty(); }, testkit::patienceMs));
    const QUrl join(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    // Unlike the Zoom call, this one carries a join URL, and its audio belongs to the browser
    // rather than to the call's app.
    EXPECT_EQ(events[0], CallEvent::started(Call{CallApp::meet, join, true, AudioOwner::browser()}));
    recorder->kill();
    recorder->waitForFinished(5000);
}
