// The widget bridge: the snapshot it builds from the Model, when it writes, and the widget's requests.
#include "app/widget/MeetingFacts.h"
#include "app/widget/WidgetSync.h"
#include "fakes/engine/ModelHarness.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace kalto {
namespace {

// The ids also serve as path segments in the page links expected below, as in /meetings/B/ofB.
const QString A = QStringLiteral("A");
const QString B = QStringLiteral("B");

// A launched Model with accounts A (active) and B, both with profiles.
Model &twoAccounts(ModelHarness &h) {
    // The settings, sign-in and service fakes are filled before launch(), so the Model finds them
    // when it starts. For the same reason callers put their meetings and recordings into the
    // harness before they call this helper.
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    for (const QString &account : {A, B}) {
        h.signIn->add(account, ModelHarness::profile(account));
        h.service->profiles[account] = ModelHarness::profile(account);
    }
    Model &m = h.launch();
    h.settle();
    return m;
}

// A bridge on the harness's clock, writing into `folder`, with no bus.
WidgetSync::Options offline(ModelHarness &h, std::optional<QString> folder) {
    // Sharing the harness's clock lets a test drive the write interval with advance() instead of
    // waiting. A folder of nullopt turns writing off; requests are still handled.
    WidgetSync::Options options;
    options.clock = h.clock;
    options.folder = std::move(folder);
    // A QDBusConnection built from a name that was never connected is a disconnected one, so no
    // request can arrive from a real bus and the tests hand theirs to receive().
    options.bus = QDBusConnection(QStringLiteral("no bus"));
    options.zone = h.zone;
    return options;
}

// The count comes from guests, not from people, so a meeting with only people filled gets 0 here.
UpcomingMeeting upcomingOf(const NextMeeting &m) {
    return UpcomingMeeting{m, int(m.guests.size())};
}

// Reads the folder back as an optional, so a test has to assert that a snapshot exists before it
// dereferences one.
std::optional<WidgetSnapshot> stored(const QString &folder) {
    return WidgetSnapshot::read(folder);
}

// Each row pairs a link with the name it must give, nullopt meaning no known service. Subdomains
// count, as in us02web.zoom.us. On a host that is not known the path can still decide: /meet/abc
// gives Kalto, /call/abc gives nothing.
TEST(WidgetFacts, ServiceNames) {
    const struct {
        const char *link;
        std::optional<QString> name;
    } cases[] = {
        {"https://meet.google.com/abc-defg-hij", QStringLiteral("Google Meet")},
        {"https://us02web.zoom.us/j/123", QStringLiteral("Zoom")},
        {"https://zoom.com/j/123", QStringLiteral("Zoom")},
        {"https://meet.google.com.evil.example/x", std::nullopt},
        {"https://eu.teams.microsoft.com.example/l/meetup", QStringLiteral("Teams")},
        {"https://teams.live.com/meet/9", QStringLiteral("Teams")},
        {"https://acme.webex.com/meet/x", QStringLiteral("Webex")},
        {"https://whereby.com/room", QStringLiteral("Whereby")},
        {"https://anything.example/meet/abc", QStringLiteral("Kalto")},
        {"https://anything.example/call/abc", std::nullopt},
        {"mailto:someone", std::nullopt},
    };
    // The link is streamed into the expectation because a failure inside the loop would otherwise
    // not tell which row it came from.
    for (const auto &c : cases)
        EXPECT_EQ(serviceName(QUrl(QString::fromLatin1(c.link))), c.name) << c.link;
}

// A guest string with an @ becomes an address without a name, its capitals kept; one without an @
// becomes a name with an empty address.
TEST(WidgetFacts, PeopleFromPeopleElseGuests) {
    NextMeeting m;
    m.guests = {QStringLiteral("Ann.Lee@Example.com"), QStringLiteral("Bob")};
    const std::vector<Person> fromGuests = peopleOf(m);
    ASSERT_EQ(fromGuests.size(), 2u);
    EXPECT_EQ(fromGuests[0], (Person{QStringLiteral("Ann.Lee@Example.com"), std::nullopt, std::nullopt}));
    EXPECT_EQ(fromGuests[1], (Person{QString(), QStringLiteral("Bob"), std::nullopt}));
    // guests still holds its two entries here, so the result shows that a filled people list
    // replaces them and is not merged with them.
    m.people = {Person{QStringLiteral("c@x.org"), QStringLiteral("Cy"), std::nullopt}};
    EXPECT_EQ(peopleOf(m), m.people);
    EXPECT_TRUE(peopleOf(NextMeeting{}).empty());
}

// The text is the first guest plus the count of the others: four guests give "a + 3", a single one
// has no suffix. An empty list gives nullopt, not an empty text.
TEST(WidgetSync, GuestsText) {
    EXPECT_EQ(WidgetSync::guestsText({}), std::nullopt);
    EXPECT_EQ(WidgetSync::guestsText({QStringLiteral("a")}), QStringLiteral("a"));
    EXPECT_EQ(WidgetSync::guestsText(
                  {QStringLiteral("a"), QStringLiteral("b"), QStringLiteral("c"), QStringLiteral("d")}),
              QStringLiteral("a + 3"));
}

TEST(WidgetSync, SnapshotOfAHarnessModel) {
    ModelHarness h;
    NextMeeting next = h.meeting(QStringLiteral("Review"), 600);
    next.link = QUrl(QStringLiteral("https://kalto.app/meet/xyz"));
    next.people = {Person{QStringLiteral("ann@x.org"), std::nullopt, std::nullopt},
                   Person{QStringLiteral("bo@x.org"), QStringLiteral("Bo"), std::nullopt}};
    std::vector<UpcomingMeeting> upcoming{upcomingOf(next)}; // the next meeting itself: left out
    // Same times as the next meeting but another title and link. It must stay in the list, which
    // shows that equal times alone do not make a meeting a copy of the next one.
    NextMeeting sameTimeOtherTitle = next;
    sameTimeOtherTitle.title = QStringLiteral("Other");
    sameTimeOtherTitle.link = QUrl(QStringLiteral("https://zoom.us/j/1"));
    upcoming.push_back(upcomingOf(sameTimeOtherTitle));
    // Begins 7200 seconds ago and lasts 600, so it was over long before the snapshot's time.
    NextMeeting ended = h.meeting(QStringLiteral("Over"), -7200, 600);
    upcoming.push_back(upcomingOf(ended));
    // With "Other" these make six candidates for four places. "Other" takes the first, "Later 0"
    // to "Later 2" the rest, and "Later 3" and "Later 4" are cut.
    for (int i = 0; i < 5; ++i) {
        NextMeeting later = h.meeting(QStringLiteral("Later %1").arg(i), 3600.0 * (i + 2));
        later.link = QUrl(QStringLiteral("https://nowhere.example/room"));
        upcoming.push_back(upcomingOf(later));
    }
    h.service->nextMeetings[A] = next;
    h.service->upcomingMeetings[A] = upcoming;
    // The four recordings are stored oldest first, 100 seconds apart, so the newest-first order in
    // the snapshot is the reverse of the order here. R1, the oldest, is the one that falls off the
    // list of three.
    h.storeRecording(QStringLiteral("R1"), Recording::Status::saved, 1699990000, QStringLiteral("M1"), A,
                     QStringLiteral("First"));
    h.storeRecording(QStringLiteral("R2"), Recording::Status::saved, 1699990100, QStringLiteral("M2"), A,
                     QStringLiteral("Second"));
    // No meeting id: this recording must be listed without a page link.
    h.storeRecording(QStringLiteral("R3"), Recording::Status::saved, 1699990200, std::nullopt, A,
                     QStringLiteral("Third"));
    h.storeRecording(QStringLiteral("R4"), Recording::Status::saved, 1699990300, QStringLiteral("M4"), A,
                     QStringLiteral("Fourth"));
    // M4 has finished notes with zero next steps and M2 has notes still being written. The pair
    // tells a known count of 0 apart from a count that is not there yet.
    h.service->recentInfos[A] = RecentInfo{
        {},
        {{QStringLiteral("M4"), MeetingNotes::ready(0)}, {QStringLiteral("M2"), MeetingNotes::writing()}}};
    Model &m = twoAccounts(h);
    h.reloadRecordings();
    ModelHarness::settle();
    // A guard: if the Model had not taken over the prepared meeting, the checks on s.next below
    // would fail for a reason that has nothing to do with the snapshot.
    ASSERT_EQ(m.next(), next);

    // Read once and passed on, so that updatedAt and the week count can be compared for equality.
    const Date now = h.clock->now();
    WidgetSnapshot s = WidgetSync::snapshot(m, now, h.zone);
    EXPECT_EQ(s.language, m.language());
    EXPECT_EQ(s.ready, m.ready());
    EXPECT_EQ(s.updatedAt, now);
    EXPECT_FALSE(s.recordingSince);
    EXPECT_FALSE(s.recordingTitle);

    ASSERT_TRUE(s.next);
    EXPECT_EQ(s.next->title, QStringLiteral("Review"));
    EXPECT_EQ(s.next->service, QStringLiteral("Kalto"));
    EXPECT_EQ(s.next->joinURL, next.link);
    EXPECT_EQ(s.next->guests, QStringLiteral("ann@x.org + 1"));
    // The link is built from the meetingsUrl in A's profile, so the next meeting opens on the
    // active account's page.
    EXPECT_EQ(s.next->openURL, next.scheduleURL(*ModelHarness::profile(A).meetingsUrl, h.zone));

    // The copy of the next meeting and the ended one are out; then the first 4.
    ASSERT_EQ(s.upcoming.size(), 4u);
    EXPECT_EQ(s.upcoming[0].title, QStringLiteral("Other"));
    EXPECT_EQ(s.upcoming[0].service, QStringLiteral("Zoom"));
    EXPECT_EQ(s.upcoming[0].guests, QStringLiteral("ann@x.org + 1"));
    EXPECT_EQ(s.upcoming[3].title, QStringLiteral("Later 2"));
    EXPECT_EQ(s.upcoming[1].joinURL, QUrl(QStringLiteral("https://nowhere.example/room")));
    EXPECT_FALSE(s.upcoming[1].service); // no service known for this host

    // Newest first, the first 3.
    ASSERT_EQ(s.recent.size(), 3u);
    EXPECT_EQ(s.recent[0].title, QStringLiteral("Fourth"));
    EXPECT_EQ(s.recent[0].nextSteps, 0);
    EXPECT_TRUE(s.recent[0].notesReady);
    EXPECT_EQ(s.recent[1].title, QStringLiteral("Third"));
    EXPECT_FALSE(s.recent[1].openURL);   // never registered
    EXPECT_FALSE(s.recent[2].nextSteps); // notes being written
    EXPECT_FALSE(s.recent[2].notesReady);

    // The expected days are counted from the same recordings, time and zone as the snapshot's; a
    // different zone could move a recording to another day.
    const WeekCount week = WeekCount::of(m.recordings(), now, h.zone);
    EXPECT_EQ(s.week, std::vector<int>(week.days.begin(), week.days.end()));

    // A recording: its start and title; once it is saving, neither.
    const Date since = Date::fromSeconds(now.seconds() - 30);
    h.startRecording(Model::noCall(), since);
    s = WidgetSync::snapshot(m, now, h.zone);
    EXPECT_EQ(s.recordingSince, since);
    EXPECT_EQ(s.recordingTitle, QStringLiteral("Zoom call"));
    m.setPhase(Phase::saving(0.5));
    s = WidgetSync::snapshot(m, now, h.zone);
    EXPECT_FALSE(s.recordingSince);
    EXPECT_FALSE(s.recordingTitle);

    // Once the next meeting has ended it is gone, and its copies stay out of the coming ones.
    s = WidgetSync::snapshot(m, next.end, h.zone);
    // The time is an argument, so the test gets past the meeting without moving the clock. Passing
    // exactly next.end shows that a meeting counts as over at the instant it ends.
    EXPECT_FALSE(s.next);
    for (const WidgetSnapshot::Meeting &coming : s.upcoming)
        EXPECT_NE(coming.title, QStringLiteral("Review"));
}

TEST(WidgetSync, ARecentRecordingOpensOnItsOwnAccount) {
    ModelHarness h;
    h.storeRecording(QStringLiteral("R1"), Recording::Status::saved, 1699990000, QStringLiteral("ofB"), B);
    // Put in raw, the slash would split the id into two path segments. It has to come out as
    // a%2Fb%20c.
    h.storeRecording(QStringLiteral("R2"), Recording::Status::saved, 1699990100, QStringLiteral("a/b c"), A);
    h.storeRecording(QStringLiteral("R3"), Recording::Status::saved, 1699990200, QStringLiteral("gone"),
                     QStringLiteral("GONE"));
    Model &m = twoAccounts(h);
    h.reloadRecordings();
    const WidgetSnapshot s = WidgetSync::snapshot(m, h.clock->now(), h.zone);
    // Newest first turns the storing order round: recent[0] is R3, recent[1] is R2 and recent[2]
    // is R1.
    ASSERT_EQ(s.recent.size(), 3u);
    // An account that is gone: the active account's page.
    EXPECT_EQ(s.recent[0].openURL, QUrl(QStringLiteral("https://kalto.app/meetings/A/gone")));
    // The id is one path segment.
    EXPECT_EQ(s.recent[1].openURL->toString(QUrl::FullyEncoded),
              QStringLiteral("https://kalto.app/meetings/A/a%2Fb%20c"));
    // B's recording on B's page while A is active.
    EXPECT_EQ(s.recent[2].openURL, QUrl(QStringLiteral("https://kalto.app/meetings/B/ofB")));
}

// No account is signed in before launch, so the Model is not ready. The recording is still listed,
// but although it has a meeting id there is no profile whose page address could carry it.
TEST(WidgetSync, WithoutAProfileNoPageIsLinked) {
    ModelHarness h;
    NextMeeting next = h.meeting(QStringLiteral("Review"), 600);
    h.storeRecording(QStringLiteral("R1"), Recording::Status::saved, 1699990000, QStringLiteral("M1"));
    Model &m = h.launch();
    h.reloadRecordings();
    WidgetSnapshot s = WidgetSync::snapshot(m, h.clock->now(), h.zone);
    EXPECT_FALSE(s.ready);
    ASSERT_EQ(s.recent.size(), 1u);
    EXPECT_FALSE(s.recent[0].openURL);
}

TEST(WidgetSync, WritesAtOnceThenAtMostEveryThreeSecondsTheLastChange) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    QTemporaryDir dir;
    // A subfolder that does not exist yet, so the bridge has to create it before its first write.
    const QString folder = dir.filePath(QStringLiteral("group"));
    int writes = 0;
    WidgetSync sync(m, offline(h, folder));
    // Connected after the constructor has run, so the first write is not counted and writes starts
    // from 0.
    QObject::connect(&sync, &WidgetSync::wrote, [&] { ++writes; });
    // Nothing is settled and no time passes between construction and this check: the first
    // snapshot is written inside the constructor.
    ASSERT_TRUE(stored(folder));
    EXPECT_EQ(stored(folder)->language, m.language());
    // Only the owner reads the folder and the file.
    EXPECT_EQ(QFileInfo(folder).permissions() & 0x0077, 0);
    // For a file that belongs to the current user Qt on Unix reports the User bits as well as the
    // Owner bits, so both pairs are expected.
    EXPECT_EQ(QFile::permissions(folder + QStringLiteral("/widget.json")),
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser |
                  QFileDevice::WriteUser);

    // Ten changes in one interval: nothing before it ends, one write of the last one.
    for (int i = 0; i < 10; ++i)
        m.setLanguage(i % 2 ? QStringLiteral("fr") : QStringLiteral("en"));
    // The loop ends on i = 9, which is odd, so "fr" is the value that must win. This reads the
    // file while the ten changes are still waiting.
    const QString before = stored(folder)->language;
    // 2.9 seconds stay just short of the interval and the further 0.1 completes the three seconds,
    // which pins the write to the end of the interval.
    h.clock->advance(2.9);
    ModelHarness::settle();
    EXPECT_EQ(writes, 0);
    EXPECT_EQ(stored(folder)->language, before);
    h.clock->advance(0.1);
    ModelHarness::settle();
    EXPECT_EQ(writes, 1);
    EXPECT_EQ(stored(folder)->language, QStringLiteral("fr"));

    // The clock alone changes only updatedAt: no write, no reload.
    const QByteArray bytes = [&] {
        QFile f(folder + QStringLiteral("/widget.json"));
        f.open(QIODevice::ReadOnly);
        return f.readAll();
    }();
    h.tick(12);
    ModelHarness::settle();
    EXPECT_EQ(writes, 1);
    QFile f(folder + QStringLiteral("/widget.json"));
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    // Comparing bytes covers the time stamp too: updatedAt in the file stays that of the last real
    // change.
    EXPECT_EQ(f.readAll(), bytes);

    // A change after a quiet spell is written at the end of its interval.
    m.setLanguage(QStringLiteral("en"));
    h.clock->advance(3);
    ModelHarness::settle();
    EXPECT_EQ(writes, 2);
    EXPECT_EQ(stored(folder)->language, QStringLiteral("en"));
}

TEST(WidgetSync, WithoutAFolderNothingIsWrittenAndRequestsStillWork) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    int writes = 0;
    WidgetSync sync(m, offline(h, std::nullopt));
    QObject::connect(&sync, &WidgetSync::wrote, [&] { ++writes; });
    // The same kind of change and the same three seconds lead to a write when there is a folder.
    m.setLanguage(QStringLiteral("fr"));
    h.clock->advance(3);
    ModelHarness::settle();
    EXPECT_EQ(writes, 0);
    h.startRecording(Model::noCall(), h.clock->now());
    sync.receive(WidgetSnapshot::stopNotification());
    // The log line is the evidence that the request got through to the Model.
    EXPECT_TRUE(h.logLines.contains(QStringLiteral("stop: the widget's Stop and save")));
}

TEST(WidgetSync, RequestsActOnlyWhenTheyApply) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    int records = 0;
    WidgetSync::Options options = offline(h, std::nullopt);
    // A counter stands in for starting a recording, so "record" requests can be counted without a
    // capture running afterwards.
    options.recordNow = [&](Model &) { ++records; };
    WidgetSync sync(m, options);
    const QString stop = WidgetSnapshot::stopNotification();
    const QString record = WidgetSnapshot::recordNotification();
    ASSERT_EQ(stop, WidgetSnapshot::dbusInterface() + QStringLiteral(".stop"));

    h.logLines.clear();
    // Logged like the others, but with nothing to stop it must leave no "stop:" line; the exact
    // comparison below would show one.
    sync.receive(stop); // nothing records
    sync.receive(record);
    EXPECT_EQ(records, 1);
    EXPECT_EQ(h.logLines,
              (QStringList{QStringLiteral("widget: ") + stop, QStringLiteral("widget: ") + record}));

    h.startRecording(Model::noCall(), h.clock->now());
    h.logLines.clear();
    sync.receive(record); // a capture runs
    EXPECT_EQ(records, 1);
    sync.receive(stop);
    sync.receive(QStringLiteral("other.name")); // logged, no action
    // Starting and stopping a recording may log other lines, so only those of the bridge and of
    // the stop are compared. Their order matters: a request is logged before its effect.
    const QStringList lines = h.logLines.filter(QRegularExpression(QStringLiteral("^(widget|stop): ")));
    EXPECT_EQ(lines, (QStringList{QStringLiteral("widget: ") + record, QStringLiteral("widget: ") + stop,
                                  QStringLiteral("stop: the widget's Stop and save"),
                                  QStringLiteral("widget: other.name")}));
}

// A flood of requests from the bus: one recording starts, the stop that follows ends it, and the
// bridge acts on no further "record" until a second has passed on its clock.
TEST(WidgetSync, AFloodOfRecordRequestsStartsAtMostOneRecordingASecond) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    WidgetSync::Options options = offline(h, std::nullopt);
    // Here the Model really starts a recording, so captures->made counts the starts that got
    // through.
    options.recordNow = [](Model &model) { model.recordNow(); };
    WidgetSync sync(m, options);
    const QString stop = WidgetSnapshot::stopNotification();
    const QString record = WidgetSnapshot::recordNotification();
    h.logLines.clear();
    // The clock stands still throughout. The first pair starts and stops one recording; the other
    // 1999 "record" requests fall within the same second, and the 1999 stops after them find
    // nothing to end.
    for (int i = 0; i < 2000; ++i) {
        sync.receive(record);
        sync.receive(stop);
    }
    ModelHarness::settle();
    EXPECT_EQ(h.captures->made.size(), 1u);
    EXPECT_EQ(h.logLines.filter(QStringLiteral("stop: the widget's Stop and save")).size(), 1);
    EXPECT_EQ(h.logLines.filter(QStringLiteral("widget: ")).size(), 4000); // every request is logged
    EXPECT_FALSE(m.capturing());

    // 0.9 is refused and 0.9 + 0.1 = 1 second is enough. The refused request does not restart the
    // second, or the next one would be held back too.
    h.clock->advance(0.9);
    sync.receive(record);
    EXPECT_EQ(h.captures->made.size(), 1u);
    h.clock->advance(0.1);
    sync.receive(record);
    EXPECT_EQ(h.captures->made.size(), 2u);
    EXPECT_TRUE(m.capturing());
    // A stop always acts.
    sync.receive(stop);
    // The clock has not moved since the "record" just before, so the one-second limit does not
    // apply to stops.
    EXPECT_FALSE(m.capturing());
}

} // namespace
} // namespace kalto
