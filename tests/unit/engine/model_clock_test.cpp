// The Model's clock: the tick's steps, the service polls' schedule, the tray room and the 8-hour limit.
#include "fakes/engine/ModelHarness.h"

#include <gtest/gtest.h>

namespace kalto {
namespace {

const Call zoomCall{CallApp::zoom, std::nullopt, true, AudioOwner::ofApp(CallApp::zoom)};
// At 47 characters this is longer than both title limits tested below, 24 and 12, so the bar has
// to cut it.
const QString longTitle = QStringLiteral("Quarterly planning with the whole regional team");

// A signed-in model whose start-up is over, with the journal cleared.
Model &signedIn(ModelHarness &h) {
    // The settings and the account must be in place before the launch, because start-up already
    // reads them.
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
    Model &m = h.launch();
    // Start-up writes journal entries and log lines of its own. Clearing both here lets the tests
    // compare whole lists against what their ticks caused.
    h.journal.clear();
    h.logLines.clear();
    return m;
}

// A tray item that has no room (it sits in a notch band) but can be seen.
void noRoom(ModelHarness &h) {
    // The areas beside the notch end at x 800 and begin again at x 1000, and the item spans 850 to
    // 874, inside the gap. It still lies within the 1920 by 1080 screen, so it counts as shown.
    MenuBarProbeInput &in = h.menuBar->input;
    in.screen = ProbeScreen{QRectF(0, 0, 1920, 1080), QRectF(0, 0, 800, 10), QRectF(1000, 0, 920, 10)};
    in.frame = QRectF(850, 20, 24, 24);
}
void room(ModelHarness &h) {
    MenuBarProbeInput &in = h.menuBar->input;
    in.screen = ProbeScreen{QRectF(0, 0, 1920, 1080), std::nullopt, std::nullopt};
    in.frame = QRectF(1800, 0, 24, 24);
}

TEST(ModelClock, TheFirstTickSetsNowAndCounts) {
    ModelHarness h;
    Model &m = signedIn(h);
    // The clock moves before the tick, so the model's time can match it only if the tick itself
    // reads the clock.
    h.clock->advance(1.25);
    int nowNotices = 0;
    QObject::connect(&m, &Model::nowChanged, [&] { ++nowNotices; });
    m.tickClock();
    EXPECT_EQ(m.now(), h.clock->now());
    EXPECT_EQ(m.ticks(), 1);
    EXPECT_EQ(nowNotices, 1);
    EXPECT_EQ(h.journal.with(QStringLiteral("api: ")), QStringList{QStringLiteral("next A")});
}

TEST(ModelClock, PollScheduleOverSixHundredTicks) {
    ModelHarness h;
    h.storeRecording(QStringLiteral("R1"), Recording::Status::saved, 1699990000, QStringLiteral("M1"),
                     QStringLiteral("A"));
    // The meeting has to be in the writing state, or the titles poll would not run at all.
    h.service->recentInfos[QStringLiteral("A")] =
        RecentInfo{{}, {{QStringLiteral("M1"), MeetingNotes::writing()}}};
    Model &m = signedIn(h);
    ASSERT_EQ(m.notes().at(QStringLiteral("M1")), MeetingNotes::writing());
    std::map<QString, std::vector<int>> at;
    for (int t = 1; t <= 600; ++t) {
        // Emptying the journal before each tick ties the calls found afterwards to tick t.
        h.journal.clear();
        h.tick();
        // An entry such as "next A" is filed under its first word. A call made twice in one tick
        // would add t twice and fail the comparisons below.
        for (const QString &call : h.journal.with(QStringLiteral("api: ")))
            at[call.section(u' ', 0, 0)].push_back(t);
    }
    // The polls are offset from each other: next runs at 1 and then every 60 ticks, upcoming at 5
    // and then every 300, titles at 30 and then every 60.
    EXPECT_EQ(at[QStringLiteral("next")], (std::vector<int>{1, 61, 121, 181, 241, 301, 361, 421, 481, 541}));
    EXPECT_EQ(at[QStringLiteral("upcoming")], (std::vector<int>{5, 305}));
    EXPECT_EQ(at[QStringLiteral("titles")],
              (std::vector<int>{30, 90, 150, 210, 270, 330, 390, 450, 510, 570}));
    // The three names above are already in the map, so a fourth key would mean some other service
    // call was made.
    EXPECT_EQ(at.size(), 3u);
}

TEST(ModelClock, TitlesArePolledOnlyWhileNotesAreBeingWritten) {
    ModelHarness h;
    h.storeRecording(QStringLiteral("R1"), Recording::Status::saved, 1699990000, QStringLiteral("M1"),
                     QStringLiteral("A"));
    h.service->recentInfos[QStringLiteral("A")] =
        RecentInfo{{}, {{QStringLiteral("M1"), MeetingNotes::ready(2)}}};
    signedIn(h);
    // These 120 ticks include 30 and 90, where titles are asked for while notes are being written.
    h.tick(120);
    EXPECT_TRUE(h.journal.with(QStringLiteral("api: titles")).isEmpty());
}

TEST(ModelClock, NoPollsWhileSignedOut) {
    ModelHarness h;
    h.settings.setScreenChecked(true);
    h.launch();
    h.journal.clear();
    h.tick(600);
    EXPECT_TRUE(h.journal.with(QStringLiteral("api: ")).isEmpty());
}

TEST(ModelClock, AnEndedNextMeetingIsRefreshedEveryTickButNeverTwiceAtOnce) {
    ModelHarness h;
    // It began 3600 s ago and lasted 1800 s, so it ended 1800 s before the first tick.
    const NextMeeting over = h.meeting(QStringLiteral("Standup"), -3600, 1800);
    h.service->nextMeetings[QStringLiteral("A")] = over;
    Model &m = signedIn(h);
    ASSERT_EQ(m.next(), over);
    h.tick(4); // ticks 1 to 4
    // The normal schedule would ask at tick 1 alone; the other three requests come from the
    // meeting being over.
    EXPECT_EQ(h.journal.with(QStringLiteral("api: next")).size(), 4);

    // A slow service: the reply is still out on the following ticks, which start no other.
    h.journal.clear();
    h.service->held.insert(QStringLiteral("next"));
    // Tick 5 sends the request that stays out, and ticks 6 to 9 find it pending.
    h.tick(5);
    EXPECT_EQ(h.journal.with(QStringLiteral("api: next")).size(), 1);
    EXPECT_EQ(h.service->waiting(), QStringList{QStringLiteral("next A")});

    // Its reply brings a meeting that has not ended: the storm stops.
    const NextMeeting coming = h.meeting(QStringLiteral("Review"), 600);
    h.service->nextMeetings[QStringLiteral("A")] = coming;
    // The new meeting has to be set before this release, since the reply carries what the fake
    // holds at that moment.
    h.service->release(QStringLiteral("next"));
    EXPECT_EQ(m.next(), coming);
    h.journal.clear();
    // Ticks 10 to 19 contain no scheduled next poll, so a request here could only come from the
    // ended-meeting rule.
    h.tick(10);
    EXPECT_TRUE(h.journal.with(QStringLiteral("api: next")).isEmpty());
}

TEST(ModelClock, TheFourthTickReportsTheTrayItem) {
    ModelHarness h;
    signedIn(h);
    h.tick(3);
    EXPECT_TRUE(h.logLines.isEmpty());
    h.tick();
    EXPECT_EQ(h.logLines, QStringList{QStringLiteral("menu bar icon shown at 1800,0 24\u00d724")});
    // The item was shown from the start, so tick 4 logs its state without telling the shell of a
    // change.
    EXPECT_TRUE(h.iconChanges.empty());
}

TEST(ModelClock, TheTrayIsProbedOnEvenTicksOnly) {
    ModelHarness h;
    signedIn(h);
    h.tick(9);
    // The probes fall on ticks 2, 4, 6 and 8.
    EXPECT_EQ(h.menuBar->probes, 4);
}

TEST(ModelClock, AHiddenTrayItemIsReportedOnceAndToTheShell) {
    ModelHarness h;
    Model &m = signedIn(h);
    h.menuBar->input.trayAvailable = false;
    h.tick(2);
    EXPECT_TRUE(m.iconHidden());
    EXPECT_EQ(h.iconChanges, std::vector<bool>{true});
    // Without a tray the place is logged as "none", whatever frame the probe input still holds.
    EXPECT_EQ(h.logLines, QStringList{QStringLiteral("menu bar icon hidden at none")});
    h.tick(2); // tick 4 reports, nothing changes
    EXPECT_EQ(h.iconChanges.size(), 1u);
    h.menuBar->input.trayAvailable = true;
    h.menuBar->input.frame.reset(); // a tray without geometry counts as shown
    h.tick(2);
    EXPECT_FALSE(m.iconHidden());
    EXPECT_EQ(h.iconChanges, (std::vector<bool>{true, false}));
    EXPECT_EQ(h.logLines.last(), QStringLiteral("menu bar icon shown at none"));
}

TEST(ModelClock, TheRoomStateMachine) {
    ModelHarness h;
    const NextMeeting planning = h.meeting(longTitle, 1800);
    h.service->nextMeetings[QStringLiteral("A")] = planning;
    Model &m = signedIn(h);
    ASSERT_EQ(m.next(), planning);
    EXPECT_EQ(m.barTitleLength(planning), 24);
    EXPECT_TRUE(m.barShowsTitle());
    noRoom(h);

    h.tick(4); // no room on ticks 2 and 4
    // Two even ticks in a row without room make one confirmation. The first cuts the title from 24
    // to 12 characters, the second from 12 to 0.
    ASSERT_TRUE(m.noRoomFor());
    EXPECT_EQ(m.noRoomFor()->times, 1);
    EXPECT_EQ(m.noRoomFor()->key, Model::meetingKey(planning));
    EXPECT_EQ(m.barTitleLength(planning), 12);
    EXPECT_EQ(
        h.logLines,
        (QStringList{
            QStringLiteral("menu bar icon shown at 850,20 24\u00d724"),
            QStringLiteral("menu bar: no room for the meeting name at 850,20 24\u00d724, shorter name")}));
    // The 12 characters include the ellipsis: 11 of the title, then the mark, then the separator
    // before the countdown.
    EXPECT_TRUE(m.barLabel()->startsWith(QStringLiteral("Quarterly p\u2026 \u00b7 ")));
    const Date confirmed = m.noRoomFor()->at;

    h.tick(4); // ticks 6 and 8
    EXPECT_EQ(m.noRoomFor()->times, 2);
    EXPECT_EQ(m.barTitleLength(planning), 0);
    EXPECT_TRUE(h.logLines.last().endsWith(QStringLiteral(", countdown only")));
    EXPECT_FALSE(m.barShowsTitle());
    // This counts findings towards the next confirmation and is back at 0 once one is made.
    EXPECT_EQ(m.noRoomChecks(), 0);

    // 900 seconds after the last confirmation the full title is tried again.
    const Date last = m.noRoomFor()->at;
    // Each confirmation renews the time, so the 900 seconds run from the second one at tick 8.
    EXPECT_GT(last, confirmed);
    room(h);
    // A tick is one second, so the loop stops at exactly 899 s and the next tick reaches 900. The
    // meeting, 1800 s ahead at the start, has still not begun.
    while (h.clock->now().secondsSince(last) < 899)
        h.tick();
    EXPECT_TRUE(m.noRoomFor());
    h.tick();
    EXPECT_FALSE(m.noRoomFor());
    EXPECT_EQ(m.barTitleLength(planning), 24);
}

TEST(ModelClock, OneEvenTickWithoutRoomDecidesNothing) {
    ModelHarness h;
    h.service->nextMeetings[QStringLiteral("A")] = h.meeting(longTitle, 1800);
    Model &m = signedIn(h);
    h.tick(5);
    h.logLines.clear();
    // Tick 6: past the right edge, so no room and not visible either; the icon is not re-read.
    h.menuBar->input.frame = QRectF(1910, 0, 24, 24);
    h.tick();
    // One finding is merely counted: nothing is logged and the title keeps its length until a
    // second one follows.
    EXPECT_EQ(m.noRoomChecks(), 1);
    EXPECT_FALSE(m.iconHidden());
    EXPECT_TRUE(h.logLines.isEmpty());
    // Tick 8: the tray is gone; no room is not reported, and the icon is re-read.
    h.menuBar->input.trayAvailable = false;
    h.tick(2);
    // The count falls back to 0, so the finding of tick 6 cannot pair with a later one.
    EXPECT_EQ(m.noRoomChecks(), 0);
    EXPECT_TRUE(m.iconHidden());
    EXPECT_FALSE(m.noRoomFor());
    EXPECT_EQ(h.logLines, QStringList{QStringLiteral("menu bar icon hidden at none")});
}

TEST(ModelClock, ScreenChangesAndAnotherMeetingStartTheRoomAgain) {
    ModelHarness h;
    const NextMeeting planning = h.meeting(longTitle, 1800);
    h.service->nextMeetings[QStringLiteral("A")] = planning;
    Model &m = signedIn(h);
    noRoom(h);
    h.tick(8);
    EXPECT_EQ(m.barTitleLength(planning), 0);
    m.screensChanged();
    EXPECT_FALSE(m.noRoomFor());
    EXPECT_EQ(m.noRoomChecks(), 0);
    EXPECT_EQ(m.barTitleLength(planning), 24);

    // Ticks 10 and 12 confirm afresh, giving times 1 rather than a third confirmation.
    h.tick(4);
    EXPECT_EQ(m.noRoomFor()->times, 1);
    // Another next meeting: its own count starts at 1.
    const NextMeeting other = h.meeting(longTitle + QStringLiteral(" (moved)"), 2400);
    h.service->nextMeetings[QStringLiteral("A")] = other;
    // This fetches the new meeting at once; the scheduled poll would come only at tick 61.
    m.refreshHome();
    ASSERT_EQ(m.next(), other);
    // The stored finding carries the key of the earlier meeting, so it does not shorten this one.
    EXPECT_EQ(m.barTitleLength(other), 24);
    h.tick(4);
    EXPECT_EQ(m.noRoomFor()->key, Model::meetingKey(other));
    EXPECT_EQ(m.noRoomFor()->times, 1);
}

TEST(ModelClock, DuringARecordingTheTitleIsNotShownAndTheIconIsReadEveryEvenTick) {
    ModelHarness h;
    h.service->nextMeetings[QStringLiteral("A")] = h.meeting(longTitle, 1800);
    Model &m = signedIn(h);
    h.startRecording(zoomCall, h.clock->now());
    EXPECT_FALSE(m.barShowsTitle());
    h.menuBar->input.frame = QRectF(1910, 0, 24, 24); // no room, and hidden
    // With a title showing, this same frame would first count as a lack of room and leave the icon
    // unread. Here the title is off, so tick 2 reads the icon at once.
    h.tick(2);
    EXPECT_FALSE(m.noRoomFor());
    EXPECT_TRUE(m.iconHidden());
}

TEST(ModelClock, ARecordingStopsAfterEightHours) {
    ModelHarness h;
    Model &m = signedIn(h);
    // The limit is 8 × 3600 = 28800 s, so a start 28798 s ago puts the second tick exactly on it.
    h.startRecording(zoomCall, h.clock->now().addingSeconds(-28798));
    h.tick(); // 28799 s
    EXPECT_FALSE(h.logLines.contains(QStringLiteral("stop: 8 hours")));
    EXPECT_TRUE(m.capturing());
    h.tick(); // 28800 s
    EXPECT_TRUE(h.logLines.contains(QStringLiteral("stop: 8 hours")));
    EXPECT_FALSE(m.capturing());
}

TEST(ModelClock, TheCaptureIsReAimedEveryThirdTickWhileRecording) {
    ModelHarness h;
    Model &m = signedIn(h);
    h.tick(3);
    EXPECT_EQ(h.targeting->follows, 0);
    h.startRecording(zoomCall, h.clock->now());
    std::vector<int> at;
    for (int t = 4; t <= 12; ++t) {
        const int before = h.targeting->follows;
        h.tick();
        if (h.targeting->follows > before)
            at.push_back(t);
    }
    EXPECT_EQ(at, (std::vector<int>{6, 9, 12}));
    EXPECT_EQ(h.journal.with(QStringLiteral("targeting: follow ")).first(), QStringLiteral("zoom"));
    // A re-aim still waiting does not hold the clock.
    h.targeting->holdFollow = true;
    // Tick 15 starts a re-aim that stays pending, yet the tick count still reaches 15.
    h.tick(3);
    EXPECT_EQ(m.ticks(), 15);
    EXPECT_EQ(h.targeting->followGates.size(), 1u);
}

TEST(ModelClock, TheMeetingKeyIsTitleBarStartWithAFraction) {
    NextMeeting m;
    m.title = QStringLiteral("Standup");
    m.start = Date::fromSeconds(1700000000.0);
    EXPECT_EQ(Model::meetingKey(m), QStringLiteral("Standup|1700000000.0"));
    // The braces take milliseconds where fromSeconds takes seconds, so this is 0.25 s later. The
    // key keeps the fraction, and a changed start gives a different key.
    m.start = Date{1700000000250.0};
    EXPECT_EQ(Model::meetingKey(m), QStringLiteral("Standup|1700000000.25"));
}

} // namespace
} // namespace kalto
