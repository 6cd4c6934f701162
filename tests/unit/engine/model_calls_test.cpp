// The Model's reaction to calls and the life of a recording, driven step by step on the fakes.
#include "fakes/engine/ModelHarness.h"
#include "support/TestFiles.h"

#include <QDateTime>
#include <QFile>
#include <QTimeZone>

#include <gtest/gtest.h>

#include <thread>

namespace kalto {
namespace {

// Scheme and host of a URL ignore case, so the upper-case host of zoomOnLink below names the same
// page as this link. The tests of a waiting call give the meeting this spelling and the call the
// other one, and expect a match.
const QUrl zoomLink(QStringLiteral("https://zoom.us/j/123"));
// The values are the app, the call's link, whether the watcher is sure of it, and who owns the
// audio. Sure with no link: with auto-record on it starts at once, with it off it is asked about.
const Call zoomSure{CallApp::zoom, std::nullopt, true, AudioOwner::ofApp(CallApp::zoom)};
const Call zoomOnLink{CallApp::zoom, QUrl(QStringLiteral("https://ZOOM.us/j/123")), true,
                      AudioOwner::ofApp(CallApp::zoom)};
// Unsure and owned by the browser is the combination that makes the model read the browser's tabs
// before it asks.
const Call browserUnsure{CallApp::other, std::nullopt, false, AudioOwner::browser()};
// Also the call that recordNow() has to build from a browser page with this app and link: sure,
// and owned by the browser.
const Call meetInBrowser{CallApp::meet, QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij")), true,
                         AudioOwner::browser()};
// Unsure as well, but owned by an app, so it is asked about without a look at the tabs.
const Call teamsUnsure{CallApp::teams, std::nullopt, false, AudioOwner::ofApp(CallApp::teams)};

// A ready model (signed in, screen checked) whose start-up is over, with the journal cleared.
Model &ready(ModelHarness &h) {
    // The settings and the account go in before launch(), so that start-up finds them and the
    // model is ready when launch() returns. A test that needs a next meeting stores it under the
    // key "A", the account added here, before it calls this.
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
    Model &m = h.launch();
    EXPECT_TRUE(m.ready());
    h.journal.clear();
    h.logLines.clear();
    h.phases.clear();
    return m;
}

// Empties what was noted down and leaves the model, the clock and the captures made alone. A count
// of captures therefore still runs from the launch after this call, while log lines and phases
// start again from zero.
void clear(ModelHarness &h) {
    h.journal.clear();
    h.logLines.clear();
    h.phases.clear();
}

// The journal without the log lines and the watcher's own entries.
QStringList calls(const ModelHarness &h) {
    // Drops the entries that begin with "log: " and keeps the others in their order, so phase
    // changes can be compared with calls to the capture, the screen and the targeting in a single
    // list. A lookup such as "watcher: call page" stays in it.
    QStringList result;
    for (const QString &e : h.journal.entries())
        if (!e.startsWith(QStringLiteral("log: ")))
            result.append(e);
    return result;
}

// Gives the time as the log writes it, for example "2024-05-01 09:30:00 +0000". The conversion is
// fixed to UTC, so the expected text is the same in whatever time zone the tests run.
QString utc(Date at) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at.ms), QTimeZone::utc())
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000");
}

// For "zoom", "app(zoom)" and "none" this gives "start: zoom owner app(zoom) link none video
// true". The link is the call's own, so a link that the recording gets from elsewhere does not
// show here.
QString startLine(const QString &app, const QString &owner, const QString &link) {
    return QStringLiteral("start: ") + app + QStringLiteral(" owner ") + owner + QStringLiteral(" link ") +
           link + QStringLiteral(" video true");
}

// Asks the store for the record and says nothing of the video file. The two can go at different
// times, as when a recording is discarded while its capture still writes.
bool storedRecord(ModelHarness &h, const QString &id) {
    return h.model().store().get(id).has_value();
}

// Each row builds its own harness, sends a single started event and compares three results: the
// log after the event line, the phase, and how many captures were added. A new reaction needs a
// row here.
TEST(ModelCalls, StartedFollowsTheReactionTable) {
    struct Case {
        const char *name;
        bool signedIn;
        bool recording;
        bool skipped;
        bool autoRecord;
        Call call;
        QStringList log; // after the event line
        // Compared as a prefix, so "asking" matches "asking(zoom, no link, sure, app(zoom))" and a
        // row need not spell out the call.
        QString phase;   // the phase afterwards
        bool captureMade;
    };
    // This line goes with a look at the tabs: the loop expects one "tabs: " entry for a row that
    // lists it and none for the others.
    const QString asking = QStringLiteral("call: asking");
    const QString skip = QStringLiteral("call: its meeting is skipped, asking");
    const QString zoomStart =
        startLine(QStringLiteral("zoom"), QStringLiteral("app(zoom)"), QStringLiteral("none"));
    // The rows show which condition wins. Not being ready or already recording ends the matter
    // without a further line; a skipped meeting comes before auto-record and is asked about even
    // for a sure call; then a sure call with auto-record starts, and what is left is asked about.
    const std::vector<Case> cases{
        {"not ready", false, false, false, true, zoomSure, {}, QStringLiteral("idle"), false},
        {"recording", true, true, false, true, zoomSure, {}, QStringLiteral("recording"), false},
        {"skipped", true, false, true, true, zoomSure, {skip}, QStringLiteral("asking"), false},
        // An unsure call on a skipped meeting is asked at once: no look at the browser's tabs.
        {"skipped, unsure browser",
         true,
         false,
         true,
         true,
         browserUnsure,
         {skip},
         QStringLiteral("asking"),
         false},
        {"skipped, unsure app",
         true,
         false,
         true,
         true,
         teamsUnsure,
         {skip},
         QStringLiteral("asking"),
         false},
        {"sure, auto",
         true,
         false,
         false,
         true,
         zoomSure,
         {zoomStart, QStringLiteral("recording: screen 1")},
         QStringLiteral("recording"),
         true},
        {"sure, no auto", true, false, false, false, zoomSure, {}, QStringLiteral("asking"), false},
        {"unsure browser",
         true,
         false,
         false,
         true,
         browserUnsure,
         {asking},
         QStringLiteral("asking"),
         false},
        {"unsure app", true, false, false, true, teamsUnsure, {}, QStringLiteral("asking"), false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        h.settings.setAutoRecord(c.autoRecord);
        // The meeting begins in 300 s, yet the row "sure, auto" expects a start at once: zoomSure
        // carries no link, and waiting is for a call on the next meeting's link.
        h.service->nextMeetings[QStringLiteral("A")] = h.meeting(QStringLiteral("Standup"), 300);
        Model &m = c.signedIn ? ready(h) : h.launch();
        if (c.recording)
            h.startRecording(zoomSure, h.clock->now());
        if (c.skipped) {
            // The next meeting is there because it was stored before ready() launched the model.
            // The check stops the test before the optional is dereferenced below.
            ASSERT_TRUE(m.next());
            m.setSkipped(*m.next(), true);
        }
        // The fake keeps the call it currently sees apart from the events it sends. The model
        // looks at the current call again once it has read the tabs, so with only the event an
        // unsure browser call would count as gone.
        h.watcher->watched = c.call;
        clear(h);
        // The row "recording" begins with a recording under way, so the captures are counted from
        // here rather than from the launch.
        const std::size_t made = h.captures->made.size();
        h.watcher->send(CallEvent::started(c.call));
        ASSERT_FALSE(h.logLines.isEmpty());
        EXPECT_TRUE(h.logLines.first().startsWith(QStringLiteral("call: started(")));
        EXPECT_EQ(h.logLines.mid(1), c.log);
        EXPECT_TRUE(m.phase().text().startsWith(c.phase)) << m.phase().text().toStdString();
        EXPECT_EQ(h.captures->made.size() - made, c.captureMade ? 1u : 0u);
        // The row "skipped, unsure browser" is the one to watch: its call would normally lead to a
        // look at the tabs, but the skip is decided first and the expected count is 0.
        EXPECT_EQ(h.journal.with(QStringLiteral("tabs: ")).size(), c.log.contains(asking) ? 1 : 0);
        if (c.recording) {
            // The same id as before the event: the second call neither replaced nor restarted the
            // running recording.
            EXPECT_EQ(m.recording()->id, QStringLiteral("REC"));
        }
    }
}

// Launched with no account, so the model is not ready. An empty list of phases says more than an
// idle phase at the end: the phase was not even set and put back in between.
TEST(ModelCalls, ANotReadyModelOnlyLogsAStartAndAnEnd) {
    ModelHarness h;
    Model &m = h.launch();
    clear(h);
    h.watcher->send(CallEvent::started(zoomSure));
    h.watcher->send(CallEvent::ended());
    EXPECT_EQ(h.logLines.size(), 2);
    EXPECT_EQ(h.logLines.last(), QStringLiteral("call: ended"));
    EXPECT_TRUE(h.phases.empty());
    EXPECT_EQ(m.phase(), Phase::idle());
}

TEST(ModelCalls, ChangedAndEndedFollowTheReactionTable) {
    // While asking: with auto-record the recognised call starts; without, it replaces the one asked about.
    for (const bool autoRecord : {true, false}) {
        // teamsUnsure is asked about with auto-record on as well as off, so both rounds reach the
        // same offer before the change arrives.
        ModelHarness h;
        h.settings.setAutoRecord(autoRecord);
        Model &m = ready(h);
        h.watcher->send(CallEvent::started(teamsUnsure));
        ASSERT_TRUE(m.phase().is<Phase::Asking>());
        h.watcher->watched = meetInBrowser;
        h.watcher->send(CallEvent::changed(meetInBrowser));
        if (autoRecord) {
            EXPECT_TRUE(m.phase().is<Phase::Recording>());
            EXPECT_EQ(m.recordingCall(), meetInBrowser);
        } else {
            EXPECT_EQ(m.phase(), Phase::asking(meetInBrowser));
        }
        // Ended: a recording stops, an offer is withdrawn.
        clear(h);
        h.watcher->send(CallEvent::ended());
        if (autoRecord) {
            EXPECT_EQ(h.logLines.mid(1, 1), QStringList{QStringLiteral("stop: the call ended")});
        } else {
            EXPECT_EQ(m.phase(), Phase::idle());
        }
    }
    // Changed with nothing going on: nothing.
    ModelHarness h;
    Model &m = ready(h);
    h.watcher->send(CallEvent::changed(meetInBrowser));
    // The event line alone: a change counts only while there is an offer, a waiting call or a
    // recording for it to act on.
    EXPECT_EQ(h.logLines.size(), 1);
    EXPECT_EQ(m.phase(), Phase::idle());
    EXPECT_TRUE(h.captures->made.empty());
}

TEST(ModelCalls, ChangedDuringARecordingUpdatesItsLinkAndTitle) {
    ModelHarness h;
    // An hour away and on the Meet link, which the call does not carry at first. The recording
    // thus begins as "Impromptu call" and takes the meeting's title once the link is known.
    NextMeeting meeting = h.meeting(QStringLiteral("Weekly sync"), 3600);
    meeting.link = QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    h.service->nextMeetings[QStringLiteral("A")] = meeting;
    Model &m = ready(h);
    h.watcher->send(CallEvent::started(browserUnsure)); // asked, then recorded by hand
    h.watcher->watched = browserUnsure;
    m.recordNow();
    ASSERT_TRUE(m.recording());
    EXPECT_EQ(m.recording()->title, QStringLiteral("Impromptu call"));
    // Kept to show that the change reaches the stored record but leaves the phase alone.
    // recordingCall() likewise still gives the call that the recording was started with.
    const Phase phase = m.phase();
    h.watcher->send(CallEvent::changed(meetInBrowser));
    const Recording stored = *m.store().get(m.recording()->id);
    EXPECT_EQ(stored.app, CallApp::meet);
    EXPECT_EQ(stored.joinUrl, meetInBrowser.joinUrl);
    EXPECT_EQ(stored.title, QStringLiteral("Weekly sync"));
    EXPECT_EQ(m.phase(), phase);
    EXPECT_EQ(m.recordingCall(), browserUnsure);
    // A call without a link keeps the recording's link.
    h.watcher->send(CallEvent::changed(Call{CallApp::meet, std::nullopt, true, AudioOwner::browser()}));
    // The second change has no link, and the stored one survives it. Overwriting it with nothing
    // would lose the page that the meeting was recognised by.
    EXPECT_EQ(m.store().get(m.recording()->id)->joinUrl, meetInBrowser.joinUrl);
}

TEST(ModelCalls, ACallOnTheNextMeetingsLinkWaitsForItsStart) {
    ModelHarness h;
    NextMeeting meeting = h.meeting(QStringLiteral("Standup"), 300);
    meeting.link = zoomLink;
    h.service->nextMeetings[QStringLiteral("A")] = meeting;
    Model &m = ready(h);
    // Read before the event arrives; the time in the log line and the time the call waits until
    // must both equal it.
    const Date start = m.next()->start;
    h.watcher->watched = zoomOnLink;
    h.watcher->send(CallEvent::started(zoomOnLink));
    EXPECT_EQ(h.logLines.mid(1),
              QStringList{QStringLiteral("call: on the next meeting's link before it starts, recording at ") +
                          utc(start)});
    ASSERT_TRUE(m.waiting());
    EXPECT_EQ(m.waiting()->until, start);
    // The wait holds nothing but the call and its time. No capture is made before the meeting
    // starts.
    EXPECT_TRUE(h.captures->made.empty());
    // A changed call replaces the waiting one and keeps its time.
    const Call renamed{CallApp::zoom, zoomLink, true, AudioOwner::ofApp(CallApp::zoom)};
    h.watcher->send(CallEvent::changed(renamed));
    // The call is replaced but its time is not worked out again, so a change during the wait
    // cannot move the start of the recording.
    EXPECT_EQ(m.waiting()->call, renamed);
    EXPECT_EQ(m.waiting()->until, start);
    clear(h);
    // The meeting is 300 s away: 299 leaves one second and the call must still wait; the tick()
    // below supplies the last one.
    h.tick(299); // one second before the start
    EXPECT_TRUE(h.captures->made.empty());
    EXPECT_TRUE(m.waiting());
    h.tick();
    EXPECT_FALSE(m.waiting());
    const qsizetype due = h.logLines.indexOf(QStringLiteral("call: its meeting started, recording"));
    ASSERT_GE(due, 0);
    EXPECT_EQ(h.logLines.value(due + 1),
              startLine(QStringLiteral("zoom"), QStringLiteral("app(zoom)"), zoomLink.toString()));
    ASSERT_TRUE(m.recording());
    // A call that waited for its meeting takes that meeting's title.
    EXPECT_EQ(m.recording()->title, QStringLiteral("Standup"));
    EXPECT_EQ(m.recordingCall(), renamed);
}

TEST(ModelCalls, AWaitingCallThatEndsIsNotRecorded) {
    ModelHarness h;
    NextMeeting meeting = h.meeting(QStringLiteral("Standup"), 300);
    meeting.link = zoomLink;
    h.service->nextMeetings[QStringLiteral("A")] = meeting;
    Model &m = ready(h);
    h.watcher->watched = zoomOnLink;
    h.watcher->send(CallEvent::started(zoomOnLink));
    // The watcher stops seeing the call before it reports the end, so the event and its current
    // call agree.
    h.watcher->watched.reset();
    h.watcher->send(CallEvent::ended());
    EXPECT_EQ(h.logLines.last(), QStringLiteral("call: ended before its meeting started, nothing recorded"));
    EXPECT_FALSE(m.waiting());
    // Goes 100 s past the start at 300 s. If the waiting call had been left in place, its
    // recording would begin here.
    h.tick(400);
    EXPECT_TRUE(h.captures->made.empty());
}

TEST(ModelCalls, AMeetingSkippedAfterItsCallWasDeferredIsAskedAboutAtItsStart) {
    ModelHarness h;
    NextMeeting meeting = h.meeting(QStringLiteral("Standup"), 120);
    meeting.link = zoomLink;
    h.service->nextMeetings[QStringLiteral("A")] = meeting;
    Model &m = ready(h);
    h.watcher->watched = zoomOnLink;
    h.watcher->send(CallEvent::started(zoomOnLink));
    ASSERT_TRUE(m.waiting());
    // Skipped while the call already waits. The skip has to be looked at when the time comes, not
    // just when the call was put off.
    m.setSkipped(*m.next(), true);
    clear(h);
    // Exactly the 120 s to the start: the wait is over, but it leads to an offer instead of a
    // recording.
    h.tick(120);
    EXPECT_TRUE(h.logLines.contains(QStringLiteral("call: its meeting is skipped, asking")));
    EXPECT_FALSE(h.logLines.contains(QStringLiteral("call: its meeting started, recording")));
    EXPECT_EQ(m.phase(), Phase::asking(zoomOnLink));
    EXPECT_TRUE(h.captures->made.empty());
}

TEST(ModelCalls, AServicePageInTheBrowserIsNotAskedAbout) {
    for (const QString &address :
         {QStringLiteral("https://app.kalto.io/home"), QStringLiteral("https://KALTO.app/meetings/A/next")}) {
        ModelHarness h;
        Model &m = ready(h);
        // The service's page is the second tab, so a look at the first alone would miss it. One of
        // the two addresses has an upper-case host, which has to be recognised as well.
        h.tabs->tabs = {QStringLiteral("https://example.com"), address};
        h.watcher->watched = browserUnsure;
        h.watcher->send(CallEvent::started(browserUnsure));
        EXPECT_EQ(h.logLines.mid(1), QStringList{QStringLiteral("call: on an Kalto page, not asked")});
        EXPECT_EQ(m.phase(), Phase::idle());
        // The offer was not shown and then withdrawn; the phase did not change at all.
        EXPECT_TRUE(h.phases.empty());
    }
}

// Reading the tabs is a wait, and the world may change during it. The gate holds the answer back,
// one thing changes meanwhile, and then the answer arrives. Asking without a second look would
// offer a call that has ended or put an offer over a running recording.
TEST(ModelCalls, TheAskCheckLooksAgainAfterReadingTheTabs) {
    enum class Meanwhile { callGone, recording, recognised };
    for (const Meanwhile what : {Meanwhile::callGone, Meanwhile::recording, Meanwhile::recognised}) {
        ModelHarness h;
        Model &m = ready(h);
        h.tabs->hold = true;
        h.watcher->watched = browserUnsure;
        h.watcher->send(CallEvent::started(browserUnsure));
        // Shows that the check has begun and now hangs at the gate, so the change below really
        // falls in the middle of it.
        EXPECT_EQ(h.journal.with(QStringLiteral("tabs: ")), QStringList{QStringLiteral("addresses")});
        switch (what) {
        case Meanwhile::callGone:
            h.watcher->watched.reset();
            break;
        case Meanwhile::recording:
            m.recordNow();
            break;
        case Meanwhile::recognised:
            // The watcher recognises the page: the call is decided as a fresh one (auto-record on).
            h.watcher->watched = meetInBrowser;
            h.watcher->send(CallEvent::changed(meetInBrowser));
            break;
        }
        // An empty list holds no page of the service, so this answer would lead to an offer if
        // nothing had changed.
        h.tabs->gate.resolve(QStringList{});
        if (what == Meanwhile::callGone) {
            // The line is written once the tabs are read, even though the call has gone. That no
            // offer was made shows in the phase, not in the log.
            EXPECT_EQ(h.logLines.last(), QStringLiteral("call: asking"));
            EXPECT_EQ(m.phase(), Phase::idle());
        } else {
            EXPECT_TRUE(m.phase().is<Phase::Recording>());
            // A recording started by hand still sees the check out; a recognised call took it over.
            EXPECT_EQ(h.logLines.contains(QStringLiteral("call: asking")), what == Meanwhile::recording);
        }
        if (what == Meanwhile::recognised) {
            EXPECT_EQ(m.recordingCall(), meetInBrowser);
        }
    }
}

TEST(ModelCalls, AskingThenRecordNowOrNotNow) {
    {
        ModelHarness h;
        // With auto-record off even a sure call is asked about, which gives both blocks an offer
        // to answer.
        h.settings.setAutoRecord(false);
        Model &m = ready(h);
        h.watcher->watched = zoomSure;
        h.watcher->send(CallEvent::started(zoomSure));
        EXPECT_EQ(m.phase(), Phase::asking(zoomSure));
        m.recordNow();
        EXPECT_TRUE(m.phase().is<Phase::Recording>());
        // The order is the point here. The recording phase is shown before the target is set and
        // the capture begins, and both of those can take time; so a stop or a discard can arrive
        // while a start is still under way, as later tests do. The path is built from the
        // recording's id because the id differs from run to run.
        EXPECT_EQ(
            calls(h),
            (QStringList{
                QStringLiteral("phase: asking(zoom, no link, sure, app(zoom))"),
                QStringLiteral("capture: make ") + m.store().videoURL(m.recording()->id).toLocalFile() +
                    QStringLiteral(" video"),
                QStringLiteral("phase: ") + m.phase().text(), QStringLiteral("targeting: target zoom"),
                QStringLiteral("screen: content on screen"), QStringLiteral("capture: begin screen 1")}));
        const Recording r = *m.store().get(m.recording()->id);
        EXPECT_EQ(r.status, Recording::Status::recording);
        EXPECT_EQ(r.connectionId, QStringLiteral("A"));
        EXPECT_EQ(r.title, QStringLiteral("Impromptu call"));
        EXPECT_EQ(r.id, r.id.toUpper());
        EXPECT_EQ(r.id.size(), 36);
        // Asked again: nothing changes while it records.
        m.recordNow();
        // Still the one capture from the first request.
        EXPECT_EQ(h.captures->made.size(), 1u);
    }
    {
        ModelHarness h;
        h.settings.setAutoRecord(false);
        Model &m = ready(h);
        h.watcher->send(CallEvent::started(zoomSure));
        m.notNow();
        EXPECT_EQ(m.phase(), Phase::idle());
        EXPECT_TRUE(h.captures->made.empty());
    }
}

// Nothing is offered and the watcher sees no call, so recordNow() looks for a page in the browser.
// A page becomes a sure call owned by the browser, equal to meetInBrowser; without one the
// recording uses Model::noCall().
TEST(ModelCalls, RecordNowWithoutACallRecordsTheBrowsersPageOrAManualCall) {
    for (const bool page : {true, false}) {
        ModelHarness h;
        Model &m = ready(h);
        if (page)
            h.watcher->page = CallPage{CallApp::meet, meetInBrowser.joinUrl};
        m.recordNow();
        ASSERT_TRUE(m.recordingCall());
        EXPECT_EQ(*m.recordingCall(), page ? meetInBrowser : Model::noCall());
        EXPECT_EQ(h.logLines.first(), page ? startLine(QStringLiteral("meet"), QStringLiteral("browser"),
                                                       meetInBrowser.joinUrl->toString())
                                           : startLine(QStringLiteral("other"), QStringLiteral("app(other)"),
                                                       QStringLiteral("none")));
    }
}

TEST(ModelCalls, AJoinedLinkIsTheCallsLinkForLessThanTenMinutes) {
    for (const int after : {599, 600}) {
        ModelHarness h;
        // This meeting is not handed to the service, so the link can reach the recording only
        // through join().
        NextMeeting meeting = h.meeting(QStringLiteral("Review"), 3600);
        meeting.link = zoomLink;
        Model &m = ready(h);
        m.join(meeting);
        EXPECT_EQ(h.journal.with(QStringLiteral("open: ")), QStringList{zoomLink.toString()});
        // The limit itself is outside: after 599 s the joined link still counts, after 600 s it
        // does not.
        h.clock->advance(after);
        m.recordNow();
        ASSERT_TRUE(m.recording());
        EXPECT_EQ(m.recording()->joinUrl, after < 600 ? std::optional<QUrl>(zoomLink) : std::nullopt);
        // The start line tells the call's own link: a manual call has none, whatever was joined.
        EXPECT_TRUE(h.logLines.contains(
            startLine(QStringLiteral("other"), QStringLiteral("app(other)"), QStringLiteral("none"))))
            << h.logLines.join(u'\n').toStdString();
    }
}

TEST(ModelCalls, StopKeepsTenSecondsAndDropsLess) {
    for (const double seconds : {9.9, 10.0}) {
        ModelHarness h;
        Model &m = ready(h);
        m.recordNow();
        const QString id = m.recording()->id;
        auto capture = h.captures->made.back();
        QFile video(m.store().videoURL(id).toLocalFile());
        ASSERT_TRUE(video.open(QIODevice::WriteOnly));
        // The log drops the fraction of the size: these 2500000 bytes appear as "2 MB".
        video.write(QByteArray(2500000, 'x'));
        video.close();
        // Holds the end of the capture back so that the state in between can be seen: the model no
        // longer counts as capturing and already shows saving(0), while the length is still
        // unknown.
        capture->holdEnd = true;
        clear(h);
        m.stopAndSave(QStringLiteral("Stop and save"));
        EXPECT_FALSE(m.capturing());
        EXPECT_EQ(m.phase(), Phase::saving(0));
        EXPECT_EQ(calls(h),
                  (QStringList{QStringLiteral("phase: saving(0)"), QStringLiteral("capture: end")}));
        // The length that the capture reports decides, and 10.0 itself is kept. The 9.9 of the
        // other round is below the limit and is logged as "9 s", cut and not rounded.
        capture->endGate.resolve(ICapture::Result{seconds, {Turn{0.0, 4.2, Side::host}}});
        if (seconds < 10) {
            EXPECT_EQ(h.logLines, (QStringList{QStringLiteral("stop: Stop and save"),
                                               QStringLiteral("dropped: 9 s, a microphone test")}));
            // A dropped recording loses both its record and its file; either one left behind would
            // be a half recording.
            EXPECT_FALSE(storedRecord(h, id));
            EXPECT_FALSE(QFile::exists(video.fileName()));
            EXPECT_EQ(m.phase(), Phase::idle());
        } else {
            // Kept with its length and turns, then saved.
            EXPECT_EQ(h.logLines, (QStringList{QStringLiteral("stop: Stop and save"),
                                               QStringLiteral("recorded 10 s, 1 turns, 2 MB"),
                                               QStringLiteral("saved: meeting M1")}));
            const Recording kept = *m.store().get(id);
            // After the save the record stays with its new status while the video is deleted, so a
            // saved recording has no local file.
            EXPECT_EQ(kept.status, Recording::Status::saved);
            EXPECT_EQ(kept.durationSec, 10.0);
            EXPECT_EQ(kept.turns.size(), 1u);
            EXPECT_EQ(h.service->beginRequests.at(0).durationSec, 10.0);
            EXPECT_FALSE(QFile::exists(video.fileName()));
            EXPECT_TRUE(m.unsaved().empty());
            EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M1"), 10.0));
        }
        // A second stop finds nothing.
        m.stopAndSave(QStringLiteral("Stop and save"));
        // The second stop did not reach the capture again.
        EXPECT_EQ(capture->ends(), 1);
    }
}

// The two failures come at different steps: the target is set before the capture begins, so one
// round fails before begin and the other in it. Both must take back the record that the start had
// already stored.
TEST(ModelCalls, StartFailuresUndoTheRecording) {
    for (const bool refusal : {false, true}) {
        ModelHarness h;
        Model &m = ready(h);
        if (refusal)
            h.captures->beginError =
                CaptureError(QStringLiteral("no composite extension"), ScreenRefusal::missingExtension);
        else
            h.targeting->error = SaveError::failed;
        m.recordNow();
        EXPECT_FALSE(m.recording());
        EXPECT_FALSE(m.capturing());
        EXPECT_EQ(m.phase(), Phase::idle());
        EXPECT_TRUE(m.store().all().empty());
        EXPECT_TRUE(h.logLines.last().startsWith(QStringLiteral("start failed: ")));
        if (refusal) {
            EXPECT_EQ(h.logLines.last(), QStringLiteral("start failed: no composite extension"));
        }
        // A screen refusal from the capture also blocks the screen. A failed target says nothing
        // about the screen and must leave it alone.
        EXPECT_EQ(h.journal.with(QStringLiteral("screen: block")).size(), refusal ? 1 : 0);
    }
}

TEST(ModelCalls, TheStartLooksAgainAfterEachWait) {
    enum class Meanwhile { callEnded, anotherRecording };
    for (const Meanwhile what : {Meanwhile::callEnded, Meanwhile::anotherRecording}) {
        ModelHarness h;
        Model &m = ready(h);
        // Each start gets a gate of its own, in order, so the first can be released after a second
        // one is already waiting.
        h.targeting->holdTarget = true;
        // Three seconds is below the ten that are kept, so the stop at the end of the call drops
        // the record at once.
        h.captures->result = ICapture::Result{3.0, {}};
        h.watcher->watched = zoomSure;
        h.watcher->send(CallEvent::started(zoomSure));
        ASSERT_EQ(h.targeting->targetGates.size(), 1u);
        auto first = h.captures->made.back();
        const QString firstId = m.recording()->id;
        h.watcher->send(CallEvent::ended());
        EXPECT_FALSE(storedRecord(h, firstId));
        if (what == Meanwhile::anotherRecording) {
            h.watcher->watched = teamsUnsure;
            m.recordNow();
            ASSERT_EQ(h.targeting->targetGates.size(), 2u);
        }
        clear(h);
        // The first start resumes here, though its recording is over. It must compare itself with
        // the current recording and not merely ask whether there is one: in the second round there
        // is, and it belongs to the other start.
        h.targeting->targetGates[0].resolve();
        // The first start goes no further: no target line, no begin, the current recording untouched.
        EXPECT_TRUE(h.logLines.isEmpty());
        EXPECT_TRUE(calls(h).isEmpty());
        // One end, from the stop. The start that came too late had begun no stream and so has none
        // to end.
        EXPECT_EQ(first->ends(), 1);
        if (what == Meanwhile::anotherRecording) {
            EXPECT_TRUE(m.phase().is<Phase::Recording>());
            h.targeting->targetGates[1].resolve();
            // A single begin, and it comes from the second start.
            EXPECT_EQ(h.journal.with(QStringLiteral("capture: begin ")),
                      QStringList{QStringLiteral("screen 1")});
            EXPECT_EQ(m.recordingCall(), teamsUnsure);
        } else {
            EXPECT_EQ(m.phase(), Phase::idle());
        }
    }
}

// With both begin and end held, the discard meets a capture that has not finished beginning. The
// record, the phase and the file then go at different moments, and the checks follow that order.
TEST(ModelCalls, DiscardDuringAPendingBeginEndsTheStreamAndDeletesEverything) {
    ModelHarness h;
    Model &m = ready(h);
    h.captures->holdBegin = true;
    h.captures->holdEnd = true;
    m.recordNow();
    auto capture = h.captures->made.back();
    const QString id = m.recording()->id;
    const QString video = m.store().videoURL(id).toLocalFile();
    // Stands for what the capture has written so far, so that there is a file to see deleted.
    testkit::writeFile(video, QByteArray(1000, 'v'));
    clear(h);
    m.discard();
    EXPECT_EQ(h.logLines, QStringList{QStringLiteral("deleted by hand")});
    EXPECT_FALSE(m.capturing());
    EXPECT_TRUE(m.phase().is<Phase::Recording>()); // until the capture has ended
    // The record goes at once, so nothing is left for a later launch to save; the video stays
    // while the capture still writes it.
    EXPECT_FALSE(storedRecord(h, id));
    EXPECT_TRUE(QFile::exists(video));
    capture->beginGate.resolve();
    EXPECT_TRUE(m.phase().is<Phase::Recording>());
    // Thirty seconds would be long enough to keep. The recording goes all the same, because it was
    // discarded and not stopped.
    capture->endGate.resolve(ICapture::Result{30.0, {}});
    // The first end comes from the discard, the second from the start, which finds its recording
    // gone once begin returns and ends the stream it has just opened. Without the second, that
    // stream could run on with nobody to end it.
    EXPECT_EQ(calls(h), (QStringList{QStringLiteral("capture: end"), QStringLiteral("capture: end"),
                                     QStringLiteral("phase: idle")}));
    EXPECT_FALSE(storedRecord(h, id));
    EXPECT_FALSE(QFile::exists(video));
    EXPECT_EQ(m.phase(), Phase::idle());
    // Nothing to discard any more.
    m.discard();
    // Still the one line from the first discard.
    EXPECT_EQ(h.logLines.size(), 1);
}

TEST(ModelCalls, ABrokenCaptureStopsOnlyItsOwnRecording) {
    ModelHarness h;
    Model &m = ready(h);
    m.recordNow();
    auto old = h.captures->made.back();
    // Reported from the capture's own thread: the stop runs on the Model's.
    std::thread([&] { old->breakStream(); }).join();
    // The thread has finished, yet nothing has changed: the report waits until the model's own
    // thread handles events, which settle() lets it do.
    EXPECT_TRUE(m.capturing());
    ModelHarness::settle();
    EXPECT_TRUE(h.logLines.contains(QStringLiteral("stop: the capture stopped (permission or screen gone)")));
    EXPECT_FALSE(m.capturing());
    // A late report from the old capture leaves a newer recording alone.
    m.recordNow();
    ASSERT_TRUE(m.capturing());
    clear(h);
    std::thread([&] { old->breakStream(); }).join();
    ModelHarness::settle();
    EXPECT_TRUE(m.capturing());
    // The report came from a capture that is no longer the current one, so it is ignored without a
    // line. Acting on it would stop a recording that works.
    EXPECT_TRUE(h.logLines.isEmpty());
}

// The stop says what stopped the capture.
TEST(ModelCalls, ACaptureThatStopsBySelfIsStoppedWithItsReason) {
    // Pairs each kind of break with the line it must log; a new kind needs its line here.
    const struct {
        CaptureBreak why;
        QString stop;
    } cases[] = {
        {CaptureBreak::streamStopped,
         QStringLiteral("stop: the capture stopped (permission or screen gone)")},
        {CaptureBreak::soundServerGone, QStringLiteral("stop: the sound server went away")},
        {CaptureBreak::diskFull, QStringLiteral("stop: the disk is full")},
        {CaptureBreak::writeFailed, QStringLiteral("stop: the recording file cannot be written")},
    };
    for (const auto &c : cases) {
        ModelHarness h;
        Model &m = ready(h);
        m.recordNow();
        auto capture = h.captures->made.back();
        clear(h);
        std::thread([&] { capture->breakStream(c.why); }).join();
        ModelHarness::settle();
        EXPECT_FALSE(m.capturing());
        // value(0) gives an empty string when nothing was logged, so a missing line shows as a
        // failed comparison and not as a read past the end.
        EXPECT_EQ(h.logLines.value(0).toStdString(), c.stop.toStdString());
    }
}

// Quitting must not wait for a capture that is still beginning, or the app could hang on its way
// out. The recording is kept with the status failed, to be saved at the next launch.
TEST(ModelCalls, QuitDuringAPendingBeginKeepsTheRecording) {
    ModelHarness h;
    Model &m = ready(h);
    h.captures->holdBegin = true;
    m.recordNow();
    auto capture = h.captures->made.back();
    const QString id = m.recording()->id;
    clear(h);
    bool finished = false;
    // The model and the flag are parameters and not captures: a coroutine keeps its parameters in
    // its own frame, while captures live in the lambda object and are gone when that is.
    auto run = [](Model &model, bool &done) -> QCoro::Task<void> {
        co_await model.finishForQuit();
        done = true;
    };
    run(m, finished);
    // The task runs as soon as it is called, up to its first real wait. The flag is already set
    // although begin is still held, so finishForQuit() did not wait for it.
    EXPECT_TRUE(finished);
    EXPECT_EQ(h.logLines, (QStringList{QStringLiteral("stop: the app is quitting"),
                                       QStringLiteral("kept 12 s to save at the next launch")}));
    EXPECT_EQ(m.store().get(id)->status, Recording::Status::failed);
    capture->beginGate.resolve();
    // The late begin changes nothing in the record: it stays as the quit left it.
    EXPECT_EQ(m.store().get(id)->status, Recording::Status::failed);
    EXPECT_EQ(capture->ends(), 2); // the stream begun late is ended too
}

// The begin is held and will fail when released, but by then the stop owns the capture. The
// refusal still concerns the screen and must be acted on, while the recording is left to the stop.
TEST(ModelCalls, ABeginRefusedAfterAStopTookTheCaptureStillClosesTheScreenGate) {
    ModelHarness h;
    Model &m = ready(h);
    h.captures->holdBegin = true;
    h.captures->holdEnd = true;
    h.captures->beginError =
        CaptureError(QStringLiteral("no composite extension"), ScreenRefusal::missingExtension);
    m.recordNow();
    auto capture = h.captures->made.back();
    const QString id = m.recording()->id;
    testkit::writeFile(m.store().videoURL(id).toLocalFile(), QByteArray(3000, 'v'));
    m.stopAndSave(QStringLiteral("Stop and save"));
    clear(h);
    capture->beginGate.resolve();
    // The refusal is written and closes the gate; the recording stays the stop's.
    EXPECT_EQ(h.journal.entries(), (QStringList{QStringLiteral("log: start failed: no composite extension"),
                                                QStringLiteral("screen: block"), QStringLiteral("welcome")}));
    EXPECT_TRUE(h.screen->blocked());
    // ready() had set this to true; the refusal takes it back.
    EXPECT_FALSE(m.screenChecked());
    EXPECT_EQ(m.phase(), Phase::saving(0));
    EXPECT_TRUE(storedRecord(h, id));
    capture->endGate.resolve(ICapture::Result{30.0, {}});
    // Skips the line about the failed start. The 3000 bytes of the file appear as "0 MB", again
    // with the fraction dropped.
    EXPECT_EQ(h.logLines.mid(1), (QStringList{QStringLiteral("recorded 30 s, 0 turns, 0 MB"),
                                              QStringLiteral("saved: meeting M1")}));
    EXPECT_EQ(m.store().get(id)->status, Recording::Status::saved);
}

// When the end of a capture fails it reports no length, so the length is measured from the video
// file. The recording is kept in each case, as the file may hold the only copy of the call.
TEST(ModelCalls, AStopWhoseEndFailsKeepsTheRecordingAndOffersItsSave) {
    struct Case {
        const char *name;
        std::optional<double> measured; // what the video file holds, none: unreadable
        // The row "short" is kept with 4 s although a normal stop drops anything under ten. An
        // unreadable file counts as 0 s and is kept as well.
        double kept;                    // the length it is kept with
    };
    for (const Case &c :
         {Case{"measured", 42.0, 42.0}, Case{"short", 4.0, 4.0}, Case{"unreadable", {}, 0.0}}) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        Model &m = ready(h);
        h.captures->holdEnd = true;
        m.recordNow();
        auto capture = h.captures->made.back();
        const QString id = m.recording()->id;
        const QString video = m.store().videoURL(id).toLocalFile();
        testkit::writeFile(video, QByteArray(3000, 'v'));
        // The unreadable case leaves the fake without a length for this file.
        if (c.measured)
            h.media->durations[video] = *c.measured;
        m.stopAndSave(QStringLiteral("Stop and save"));
        clear(h);
        capture->endGate.failWith(CaptureError(QStringLiteral("the writer stopped")));
        EXPECT_EQ(h.logLines, QStringList{QStringLiteral("stop failed: the writer stopped")});
        // Kept with what its file holds, and offered for saving now rather than at the next launch.
        const std::optional<Recording> kept = m.store().get(id);
        ASSERT_TRUE(kept);
        EXPECT_EQ(kept->status, Recording::Status::failed);
        EXPECT_EQ(kept->durationSec, c.kept);
        EXPECT_TRUE(QFile::exists(video));
        ASSERT_EQ(m.unsaved().size(), 1u);
        EXPECT_EQ(m.unsaved().front().id, id);
        // One change since the stop's saving(0): straight to failed, with no idle in between that
        // would hide the offer to save.
        EXPECT_EQ(h.phases, std::vector<Phase>{Phase::failed(id, SaveError::failed)});
        // The stop counts as finished even though it failed; otherwise the model would seem to be
        // ending a recording for good.
        EXPECT_FALSE(m.ending());
        // Its save, when asked for, carries that length.
        m.retry(id);
        ASSERT_EQ(h.service->beginRequests.size(), 1u);
        EXPECT_EQ(h.service->beginRequests.front().durationSec, c.kept);
        EXPECT_EQ(m.phase(), Phase::saved(QStringLiteral("M1"), c.kept));
    }
}

// Looking for the page is a wait during which no recording exists yet, so a check for a running
// recording would not hold back further requests. The lookup itself has to count as the request.
TEST(ModelCalls, RecordRequestsWhileTheCallPageIsLookedForAreOneRequest) {
    ModelHarness h;
    Model &m = ready(h);
    h.watcher->holdPage = true;
    for (int i = 0; i < 5; ++i)
        m.recordNow();
    EXPECT_EQ(calls(h), QStringList{QStringLiteral("watcher: call page")});
    // No page was found, so the one request that counts goes on as a manual call.
    h.watcher->pageGate.resolve(std::nullopt);
    ModelHarness::settle();
    EXPECT_EQ(h.captures->made.size(), 1u);
    EXPECT_EQ(h.logLines.filter(QStringLiteral("start: ")).size(), 1);
    // Once the lookup answered, a request looks again.
    m.stopAndSave(QStringLiteral("Stop and save"));
    h.watcher->holdPage = false;
    clear(h);
    m.recordNow();
    // The mark of a lookup under way was cleared when it answered. Had it stayed, this request
    // would be swallowed.
    EXPECT_EQ(h.journal.with(QStringLiteral("watcher: ")), QStringList{QStringLiteral("call page")});
    EXPECT_EQ(h.captures->made.size(), 2u);
}

TEST(ModelCalls, TheEightHourLimitCountsFromTheRecordingsStartWhateverThePhase) {
    ModelHarness h;
    Model &m = ready(h);
    // Eight hours are 28800 s. The recording began 28798 s ago, so the two seconds of the tick
    // below reach the limit exactly.
    h.startRecording(zoomSure, h.clock->now().addingSeconds(-28798));
    // The phase no longer says that a recording runs, so a limit that read its start from the
    // phase would miss it.
    m.setPhase(Phase::failed(QStringLiteral("OLD"), SaveError::offline)); // another save's outcome
    h.tick(2);
    EXPECT_TRUE(h.logLines.contains(QStringLiteral("stop: 8 hours")));
    EXPECT_FALSE(m.capturing());
}

} // namespace
} // namespace kalto
