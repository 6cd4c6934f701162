// The Model's accounts, meetings and links: refreshes with their re-checks, titles, connect runs,
// switching and signing out, the pages it opens and the skipped meetings.
#include "fakes/engine/ModelHarness.h"

#include <QDateTime>

#include <functional>

#include <gtest/gtest.h>

namespace kalto {
namespace {

// A launched model with accounts A (active) and B, both with profiles; journal cleared.
Model &twoAccounts(ModelHarness &h) {
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    for (const char *id : {"A", "B"}) {
        const QString account = QString::fromLatin1(id);
        h.signIn->add(account, ModelHarness::profile(account));
        h.service->profiles[account] = ModelHarness::profile(account);
    }
    Model &m = h.launch();
    h.journal.clear();
    h.logLines.clear();
    return m;
}

// Starts a task of the Model; the flag tells when it has ended.
std::shared_ptr<bool> started(QCoro::Task<void> task) {
    auto done = std::make_shared<bool>(false);
    auto wrap = [](QCoro::Task<void> inner, std::shared_ptr<bool> flag) -> QCoro::Task<void> {
        co_await std::move(inner);
        *flag = true;
    };
    wrap(std::move(task), done);
    return done;
}

// Runs a task of the Model to its end (every fake answers at once unless held).
void run(QCoro::Task<void> task) {
    ASSERT_TRUE(*started(std::move(task)));
}

UpcomingMeeting upcomingOf(const NextMeeting &m) {
    return UpcomingMeeting{m, int(m.guests.size())};
}

TEST(ModelAccounts, ReloadMirrorsTheAccountStore) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    h.signIn->setActive(QStringLiteral("B"));
    int signedInNotices = 0;
    QObject::connect(&m, &Model::signedInChanged, [&] { ++signedInNotices; });
    run(m.reloadAccounts());
    EXPECT_EQ(m.activeId(), QStringLiteral("B"));
    EXPECT_EQ(m.accounts().size(), 2u);
    EXPECT_TRUE(m.signedIn());
    EXPECT_EQ(signedInNotices, 1); // announced although unchanged
    EXPECT_EQ(h.journal.entries(), (QStringList{"signin: connections", "signin: activeId"}));
}

TEST(ModelAccounts, ARefreshForAnAccountThatIsNoLongerActiveIsDropped) {
    ModelHarness h;
    const NextMeeting ofA = h.meeting(QStringLiteral("A's review"), 600);
    const NextMeeting ofB = h.meeting(QStringLiteral("B's standup"), 900);
    h.service->nextMeetings[QStringLiteral("A")] = ofA;
    h.service->upcomingMeetings[QStringLiteral("A")] = std::vector<UpcomingMeeting>{upcomingOf(ofA)};
    Model &m = twoAccounts(h);
    ASSERT_EQ(m.next(), ofA);
    ASSERT_TRUE(m.upcoming());

    h.service->held = {QStringLiteral("next"), QStringLiteral("upcoming")};
    m.refreshHome(); // A's next meeting is out
    EXPECT_EQ(h.service->waiting(), QStringList{QStringLiteral("next A")});
    m.switchTo(QStringLiteral("B"));
    // Another account's meetings are never shown: both go at once.
    EXPECT_FALSE(m.next());
    EXPECT_FALSE(m.upcoming());
    EXPECT_EQ(h.service->waiting(), (QStringList{QStringLiteral("next A"), QStringLiteral("next B")}));

    h.service->nextMeetings[QStringLiteral("B")] = ofB;
    h.service->release(QStringLiteral("next")); // A's late reply
    EXPECT_FALSE(m.next());
    // A's home refresh goes on to the coming meetings, now for B (the active account).
    EXPECT_EQ(h.service->waiting(), (QStringList{QStringLiteral("next B"), QStringLiteral("upcoming B")}));
    h.service->release(QStringLiteral("next"));
    EXPECT_EQ(m.next(), ofB);
    h.service->upcomingMeetings[QStringLiteral("B")] = std::vector<UpcomingMeeting>{upcomingOf(ofB)};
    h.service->releaseAll();
    ASSERT_TRUE(m.upcoming());
    EXPECT_EQ(m.upcoming()->front().meeting, ofB);
}

TEST(ModelAccounts, AComingMeetingsReplyForAnotherAccountIsDropped) {
    ModelHarness h;
    const NextMeeting ofA = h.meeting(QStringLiteral("A's review"), 600);
    h.service->upcomingMeetings[QStringLiteral("A")] = std::vector<UpcomingMeeting>{upcomingOf(ofA)};
    Model &m = twoAccounts(h);
    h.service->held = {QStringLiteral("upcoming")};
    const auto done = started(m.refreshUpcoming());
    h.signIn->setActive(QStringLiteral("B"));
    run(m.reloadAccounts());
    h.service->release(QStringLiteral("upcoming"));
    EXPECT_TRUE(*done);
    // Still A's list from start-up: the late reply changed nothing.
    ASSERT_TRUE(m.upcoming());
    EXPECT_EQ(m.upcoming()->size(), 1u);
    h.service->upcomingMeetings[QStringLiteral("A")] = std::nullopt;
}

TEST(ModelAccounts, AFailedRefreshLeavesNothing) {
    ModelHarness h;
    h.service->nextMeetings[QStringLiteral("A")] = h.meeting(QStringLiteral("Review"), 600);
    h.service->upcomingMeetings[QStringLiteral("A")] = std::vector<UpcomingMeeting>{};
    Model &m = twoAccounts(h);
    ASSERT_TRUE(m.next());
    ASSERT_TRUE(m.upcoming());
    h.service->errors[QStringLiteral("next A")] = SaveError::offline;
    h.service->errors[QStringLiteral("upcoming A")] = SaveError::failed;
    run(m.refreshNext());
    run(m.refreshUpcoming());
    EXPECT_FALSE(m.next());
    EXPECT_FALSE(m.upcoming());
    EXPECT_TRUE(h.logLines.isEmpty());
}

TEST(ModelAccounts, WithoutAnAccountTheRequestGoesOutForTheEmptyId) {
    ModelHarness h;
    h.settings.setScreenChecked(true);
    Model &m = h.launch();
    h.service->nextMeetings[QString()] = h.meeting(QStringLiteral("Review"), 600);
    run(m.refreshNext()); // two absent ids are equal: the reply is kept
    EXPECT_EQ(h.journal.with(QStringLiteral("api: next ")), QStringList{QString()});
    EXPECT_TRUE(m.next());
}

TEST(ModelAccounts, TheComingMeetingsRunToTheEndOfTomorrowInTheUsersCalendar) {
    ModelHarness h;
    // 2024-11-02 15:00 in Toronto; the clocks go back an hour on the night of the 3rd.
    h.clock->set(Date{double(QDateTime(QDate(2024, 11, 2), QTime(15, 0), h.zone).toMSecsSinceEpoch())});
    Model &m = twoAccounts(h);
    h.service->upcomingLimits.clear();
    run(m.refreshUpcoming());
    ASSERT_EQ(h.service->upcomingLimits.size(), 1u);
    EXPECT_EQ(h.service->upcomingLimits.front().ms,
              double(QDateTime(QDate(2024, 11, 4), QTime(0, 0), h.zone).toMSecsSinceEpoch()));
    EXPECT_EQ(h.service->upcomingLimits.front().secondsSince(h.clock->now()), 33 * 3600 + 3600);
}

TEST(ModelAccounts, SampleComingMeetingsReplaceEveryReply) {
    ModelHarness h;
    h.arguments = {QStringLiteral("kalto-recorder"), QStringLiteral("--sample-upcoming")};
    h.service->errors[QStringLiteral("upcoming A")] = SaveError::offline; // unreachable
    Model &m = twoAccounts(h);
    ASSERT_TRUE(m.upcoming());
    const auto &list = *m.upcoming();
    ASSERT_EQ(list.size(), 4u);
    const QDate tomorrow =
        QDateTime::fromMSecsSinceEpoch(qint64(h.clock->now().ms), h.zone).date().addDays(1);
    const struct {
        const char *title;
        int from, to, guestCount;
        const char *link;
    } expected[] = {
        {"Heat pump quote walkthrough", 9, 10, 1, "/j/123"},
        {"Weekly service team huddle", 11, 12, 4, "/abc-defg-hij"},
        {"Furnace noise call back", 14, 15, 1, nullptr},
        {"Roof-top unit site visit", 16, 17, 0, "/meet/xyz"},
    };
    for (std::size_t i = 0; i < 4; ++i) {
        const NextMeeting &meeting = list[i].meeting;
        EXPECT_EQ(meeting.title, QString::fromUtf8(expected[i].title));
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(qint64(meeting.start.ms), h.zone),
                  QDateTime(tomorrow, QTime(expected[i].from, 0), h.zone));
        EXPECT_EQ(QDateTime::fromMSecsSinceEpoch(qint64(meeting.end.ms), h.zone),
                  QDateTime(tomorrow, QTime(expected[i].to, 0), h.zone));
        EXPECT_EQ(list[i].guestCount, expected[i].guestCount);
        EXPECT_EQ(meeting.link.has_value(), expected[i].link != nullptr);
        if (meeting.link) {
            EXPECT_EQ(meeting.link->path(), QString::fromUtf8(expected[i].link));
        }
        EXPECT_FALSE(meeting.kaltoEventId);
    }
    EXPECT_EQ(list[0].meeting.people.size(), 1u);
    EXPECT_EQ(list[0].meeting.people.front().name, list[0].meeting.guests.front());
    EXPECT_EQ(list[0].meeting.link->host(), QStringLiteral("zoom.us"));
    EXPECT_EQ(list[1].meeting.link->host(), QStringLiteral("meet.google.com"));
    EXPECT_TRUE(list[3].meeting.link->host().contains(QStringLiteral("kalto")));
}

TEST(ModelAccounts, TitlesWithoutRegisteredRecordingsAskNothingAndReloadTheStore) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    h.storeRecording(QStringLiteral("F1"), Recording::Status::failed, 1699990000);
    int notices = 0;
    QObject::connect(&m, &Model::recordingsChanged, [&] { ++notices; });
    run(m.refreshTitles());
    EXPECT_TRUE(h.journal.with(QStringLiteral("api: ")).isEmpty());
    EXPECT_EQ(notices, 1);
    EXPECT_EQ(m.recordings().size(), 1u);
}

TEST(ModelAccounts, TitlesByAccountRenameAndMergeNotes) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    h.storeRecording(QStringLiteral("R1"), Recording::Status::saved, 1699990000, QStringLiteral("M1"),
                     QStringLiteral("A"));
    h.storeRecording(QStringLiteral("R2"), Recording::Status::saved, 1699990100, QStringLiteral("M2"),
                     QStringLiteral("B"));
    h.storeRecording(QStringLiteral("R3"), Recording::Status::saved, 1699990200,
                     QStringLiteral("M3")); // active: A
    h.storeRecording(QStringLiteral("R4"), Recording::Status::saved, 1699990300, QStringLiteral("M4"),
                     QStringLiteral("GONE"));
    h.service->recentInfos[QStringLiteral("A")] = RecentInfo{
        {{QStringLiteral("M1"), QStringLiteral("Budget review")}},
        {{QStringLiteral("M1"), MeetingNotes::ready(3)}, {QStringLiteral("M3"), MeetingNotes::writing()}}};
    h.service->errors[QStringLiteral("titles B")] = SaveError::offline;
    h.reloadRecordings();
    run(m.refreshTitles());
    QStringList asked = h.journal.with(QStringLiteral("api: titles "));
    asked.sort();
    // Newest first within a group; the removed account's recording is skipped.
    EXPECT_EQ(asked, (QStringList{QStringLiteral("A M3,M1"), QStringLiteral("B M2")}));
    EXPECT_EQ(m.notes().at(QStringLiteral("M1")), MeetingNotes::ready(3));
    EXPECT_EQ(m.notes().at(QStringLiteral("M3")), MeetingNotes::writing());
    EXPECT_FALSE(m.notes().contains(QStringLiteral("M2")));
    // R3 keeps its generic name, which becomes the account's impromptu title.
    EXPECT_EQ(h.logLines, (QStringList{QStringLiteral("renamed R3: Impromptu call"),
                                       QStringLiteral("renamed R1: Budget review")}));
    EXPECT_EQ(m.store().get(QStringLiteral("R1"))->title, QStringLiteral("Budget review"));
    EXPECT_EQ(m.store().get(QStringLiteral("R2"))->title, QStringLiteral("Zoom call"));
    EXPECT_EQ(m.recordings().size(), 4u);

    // A later reply's note replaces the earlier one.
    h.service->recentInfos[QStringLiteral("A")].notes[QStringLiteral("M3")] = MeetingNotes::ready(0);
    run(m.refreshTitles());
    EXPECT_EQ(m.notes().at(QStringLiteral("M3")), MeetingNotes::ready(0));
    EXPECT_EQ(m.notes().at(QStringLiteral("M1")), MeetingNotes::ready(3));
}

TEST(ModelAccounts, TheTitlesLocaleIsReadAfterTheReply) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    h.storeRecording(QStringLiteral("R1"), Recording::Status::saved, 1699990000, QStringLiteral("M1"),
                     QStringLiteral("A"));
    h.reloadRecordings();
    h.service->held = {QStringLiteral("titles")};
    const auto done = started(m.refreshTitles());
    run(h.signIn->remember(ModelHarness::profile(QStringLiteral("A"), QStringLiteral("fr")),
                           QStringLiteral("A")));
    run(m.reloadAccounts());
    h.service->releaseAll();
    EXPECT_TRUE(*done);
    EXPECT_EQ(m.store().get(QStringLiteral("R1"))->title, QStringLiteral("Appel impromptu"));
}

TEST(ModelAccounts, ARenameKeepsWhatChangedInTheRecordWhileTheRequestWasOut) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    h.storeRecording(QStringLiteral("R1"), Recording::Status::saved, 1699990000, QStringLiteral("M1"),
                     QStringLiteral("A"), QStringLiteral("Heat pump visit"));
    h.reloadRecordings();
    h.service->recentInfos[QStringLiteral("A")] =
        RecentInfo{{{QStringLiteral("M1"), QStringLiteral("Budget review")}}, {}};
    h.service->held = {QStringLiteral("titles")};
    const auto done = started(m.refreshTitles());
    Recording changed = *m.store().get(QStringLiteral("R1"));
    changed.customer = QStringLiteral("Acme");
    m.store().put(changed);
    h.service->releaseAll();
    ASSERT_TRUE(*done);
    const auto stored = m.store().get(QStringLiteral("R1"));
    EXPECT_EQ(stored->title, QStringLiteral("Budget review"));
    EXPECT_EQ(stored->customer, QStringLiteral("Acme"));
}

TEST(ModelAccounts, ConnectFetchesTheNewProfileAndRemembersIt) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    h.service->profiles[QStringLiteral("C")] = ModelHarness::profile(QStringLiteral("C"));
    m.connect();
    EXPECT_TRUE(m.connecting());
    EXPECT_EQ(m.connectRun(), 1);
    h.signIn->finishConnect(QStringLiteral("C"));
    EXPECT_FALSE(m.connecting());
    EXPECT_EQ(h.journal.entries(), (QStringList{"signin: connect", "signin: connections", "signin: activeId",
                                                "api: me C", "signin: remember C", "signin: connections",
                                                "signin: activeId", "signin: connections", "signin: activeId",
                                                "api: next C", "api: upcoming C 1700110800000"}));
    EXPECT_EQ(m.accounts().size(), 3u);
    ASSERT_TRUE(m.accounts().back().me);
    EXPECT_EQ(m.accounts().back().me->app, QStringLiteral("app-C"));
}

// A sign-in makes the new account the active one: its meetings are fetched at once, as after a
// switch, not at the clock's next poll; a meeting joined in that minute then gets its title.
TEST(ModelAccounts, ConnectFetchesTheNewAccountsMeetingsAtOnce) {
    struct Case {
        const char *name;
        bool signedInBefore;
    };
    for (const Case c : {Case{"first sign-in", false}, Case{"one more account", true}}) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        const NextMeeting ofA = h.meeting(QStringLiteral("A's review"), 600);
        const NextMeeting ofC = h.meeting(QStringLiteral("C's standup"), 30);
        h.service->nextMeetings[QStringLiteral("A")] = ofA;
        h.service->nextMeetings[QStringLiteral("C")] = ofC;
        h.service->upcomingMeetings[QStringLiteral("C")] = std::vector<UpcomingMeeting>{upcomingOf(ofC)};
        h.service->profiles[QStringLiteral("C")] = ModelHarness::profile(QStringLiteral("C"));
        Model &m = c.signedInBefore ? twoAccounts(h) : h.launch();
        EXPECT_EQ(m.next().has_value(), c.signedInBefore);
        h.journal.clear();

        h.service->held = {QStringLiteral("next")};
        m.connect();
        h.signIn->finishConnect(QStringLiteral("C"));
        // Signed in: the sign-in is over before the meetings come.
        EXPECT_FALSE(m.connecting());
        EXPECT_EQ(m.activeId(), QStringLiteral("C"));
        // Another account's meeting is never shown meanwhile.
        EXPECT_FALSE(m.next());
        EXPECT_EQ(h.service->waiting(), QStringList{QStringLiteral("next C")});
        h.service->releaseAll();
        EXPECT_EQ(m.next(), ofC);
        ASSERT_TRUE(m.upcoming());
        EXPECT_EQ(m.upcoming()->front().meeting, ofC);
        EXPECT_EQ(h.journal.with(QStringLiteral("api: ")),
                  (QStringList{"me C", "next C", "upcoming C 1700110800000"}));
    }
}

TEST(ModelAccounts, OnlyTheNewestConnectRunClearsConnecting) {
    for (const bool newestFirst : {false, true}) {
        ModelHarness h;
        Model &m = twoAccounts(h);
        m.connect();
        m.connect();
        EXPECT_EQ(m.connectRun(), 2);
        ASSERT_EQ(h.signIn->connectsWaiting(), 2);
        // The fake ends the oldest waiting sign-in first; to end the newest first, fail the oldest last.
        if (newestFirst) {
            // Hold the first run in its profile fetch, let the second finish, then the first.
            h.service->held = {QStringLiteral("me")};
            h.signIn->finishConnect(QStringLiteral("C")); // run 1, now waiting for its profile
            h.signIn->failConnect();                      // run 2 ends
            EXPECT_FALSE(m.connecting());
            h.service->releaseAll(); // run 1 ends later and leaves the flag alone
            EXPECT_FALSE(m.connecting());
        } else {
            h.signIn->failConnect(); // run 1 ends: the newer run still goes on
            EXPECT_TRUE(m.connecting());
            h.signIn->finishConnect(QStringLiteral("C"));
            EXPECT_FALSE(m.connecting());
        }
    }
}

TEST(ModelAccounts, AFailedConnectStillReloadsTheAccounts) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    m.connect();
    h.signIn->failConnect(SaveError::offline);
    EXPECT_FALSE(m.connecting());
    EXPECT_EQ(h.journal.entries(),
              (QStringList{"signin: connect", "signin: connections", "signin: activeId"}));
    EXPECT_TRUE(h.logLines.isEmpty());
}

// A run that cannot read the accounts back (the keyring does not answer) ends all the same, and
// still clears `connecting` only when it is the newest run.
TEST(ModelAccounts, ARunThatCannotReadTheAccountsStillEnds) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    m.connect(); // run 1 waits in the browser
    ASSERT_EQ(h.signIn->connectsWaiting(), 1);
    h.signIn->holdKeyring();
    m.connect(); // run 2 waits for the keyring
    ASSERT_EQ(h.signIn->keyringWaiting(), 1);
    h.signIn->failConnect(); // run 1 reads the accounts again: it waits for the keyring too
    ASSERT_EQ(h.signIn->keyringWaiting(), 2);
    EXPECT_TRUE(m.connecting()); // run 2 goes on
    h.signIn->keyringLate();     // run 1 ends; run 2's sign-in gives up and it reads the accounts
    EXPECT_EQ(h.signIn->keyringWaiting(), 1);
    EXPECT_FALSE(m.connecting()); // run 2's sign-in is over
    h.signIn->keyringLate();      // run 2 ends
    EXPECT_EQ(h.signIn->keyringWaiting(), 0);
    EXPECT_FALSE(m.connecting());
    EXPECT_TRUE(m.signedIn()); // the accounts as they were
    EXPECT_EQ(m.accounts().size(), 2u);
}

// A sign-in started while the keyring has not answered since the launch ("Finish setting up…")
// waits for it as long as the account store lets any operation wait, and is over then: the welcome
// window's button stops saying "Connecting…" at that one limit, not after the accounts are read
// once more (which waits as long again).
TEST(ModelAccounts, ASignInWhileTheKeyringSleepsEndsAtTheKeyringsLimit) {
    ModelHarness h;
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
    h.signIn->holdKeyring();
    Model &m = h.launch();
    ASSERT_EQ(h.signIn->keyringWaiting(), 1); // the start-up's read
    m.connect();
    EXPECT_TRUE(m.connecting());
    ASSERT_EQ(h.signIn->keyringWaiting(), 2); // and the sign-in's
    h.signIn->keyringLate();
    EXPECT_FALSE(m.connecting());
    // The accounts are still read after it; that read ends at the limit too, and changes nothing.
    EXPECT_EQ(h.signIn->keyringWaiting(), 1);
    h.signIn->keyringLate();
    EXPECT_EQ(h.signIn->keyringWaiting(), 0);
    EXPECT_FALSE(m.connecting());
    EXPECT_FALSE(m.ready());
    EXPECT_EQ(h.welcomes, 0);
    EXPECT_EQ(h.signIn->stored().size(), 1u); // nothing written
}

// A keyring that stops answering later in the run signs nobody out: whatever asks the account
// store then ends at the store's limit and leaves the accounts, the active one and the meetings as
// they were, with no welcome window.
TEST(ModelAccounts, AKeyringThatStopsAnsweringLaterSignsNobodyOut) {
    const struct {
        const char *name;
        std::function<void(Model &)> act;
    } cases[] = {
        {"switch", [](Model &m) { m.switchTo(QStringLiteral("B")); }},
        {"sign out", [](Model &m) { m.disconnect(QStringLiteral("A")); }},
        {"sign in", [](Model &m) { m.connect(); }},
        {"home refresh", [](Model &m) { m.refreshHome(); }},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ModelHarness h;
        const NextMeeting review = h.meeting(QStringLiteral("Review"), 600);
        h.service->nextMeetings[QStringLiteral("A")] = review;
        Model &m = twoAccounts(h);
        ASSERT_EQ(m.next(), review);
        h.signIn->holdKeyring();
        c.act(m);
        for (int limit = 0; limit < 5 && h.signIn->keyringWaiting() > 0; ++limit) {
            h.signIn->keyringLate();
            ModelHarness::settle();
        }
        EXPECT_EQ(h.signIn->keyringWaiting(), 0);
        EXPECT_TRUE(m.signedIn());
        EXPECT_TRUE(m.ready());
        EXPECT_EQ(m.accounts().size(), 2u);
        EXPECT_EQ(m.activeId(), QStringLiteral("A"));
        EXPECT_EQ(h.welcomes, 0);
        EXPECT_FALSE(m.connecting());
    }
}

TEST(ModelAccounts, DisconnectingTheLastAccountShowsTheWelcome) {
    ModelHarness h;
    const NextMeeting review = h.meeting(QStringLiteral("Review"), 600);
    h.service->nextMeetings[QStringLiteral("A")] = review;
    h.service->upcomingMeetings[QStringLiteral("A")] = std::vector<UpcomingMeeting>{upcomingOf(review)};
    Model &m = twoAccounts(h);
    m.disconnect(QStringLiteral("A"));
    EXPECT_EQ(m.activeId(), QStringLiteral("B"));
    EXPECT_FALSE(m.next());
    EXPECT_FALSE(m.upcoming()); // A's meetings are gone with it
    EXPECT_EQ(h.journal.with(QStringLiteral("api: ")), (QStringList{"next B", "upcoming B 1700110800000"}));
    const int welcomes = h.welcomes;
    h.journal.clear();
    m.disconnect(QStringLiteral("B"));
    EXPECT_FALSE(m.signedIn());
    EXPECT_EQ(h.welcomes, welcomes + 1);
    EXPECT_TRUE(h.journal.with(QStringLiteral("api: ")).isEmpty());
}

TEST(ModelAccounts, OpenAMeetingOnTheAccountItWasRecordedWith) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    h.storeRecording(QStringLiteral("R1"), Recording::Status::saved, 1699990000, QStringLiteral("M1"),
                     QStringLiteral("B"));
    h.storeRecording(QStringLiteral("R2"), Recording::Status::saved, 1699990100, QStringLiteral("a/b?c#d"));
    h.reloadRecordings();
    m.open(QStringLiteral("M1"));
    m.open(QStringLiteral("a/b?c#d")); // no account on it: the active one; the id stays one segment
    m.open(QStringLiteral("M9"));      // not a local recording: the active account
    EXPECT_EQ(h.journal.with(QStringLiteral("open: ")),
              (QStringList{"https://kalto.app/meetings/B/M1", "https://kalto.app/meetings/A/a%2Fb%3Fc%23d",
                           "https://kalto.app/meetings/A/M9"}));
}

TEST(ModelAccounts, OpenOperationsUseTheActiveProfile) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    Me me = ModelHarness::profile(QStringLiteral("A"));
    me.meetingsUrl = QUrl(QStringLiteral("https://h.example:8443/x/y?q=1"));
    run(h.signIn->remember(me, QStringLiteral("A")));
    run(m.reloadAccounts());
    h.journal.clear();
    m.openMeetings();
    m.openSchedule();
    NextMeeting meeting = h.meeting(QStringLiteral("Review"), 3600);
    meeting.kaltoEventId = QStringLiteral("ev/1");
    m.openInKalto(meeting);
    EXPECT_EQ(h.journal.with(QStringLiteral("open: ")),
              (QStringList{"https://h.example:8443/x/y?q=1", "https://h.example:8443/app/scheduling",
                           "https://h.example:8443/app/scheduling/day/2023-11-14/event/ev%2F1"}));

    // Without a meetings page nothing opens.
    me.meetingsUrl.reset();
    run(h.signIn->remember(me, QStringLiteral("A")));
    run(m.reloadAccounts());
    h.journal.clear();
    m.openMeetings();
    m.openSchedule();
    m.openInKalto(meeting);
    m.open(QStringLiteral("M1"));
    EXPECT_TRUE(h.journal.with(QStringLiteral("open: ")).isEmpty());
}

TEST(ModelAccounts, SkippedMeetingsArePrunedAfterADay) {
    ModelHarness h;
    Model &m = twoAccounts(h);
    const double now = h.clock->now().seconds();
    h.settings.setSkippedMeetings({});
    const NextMeeting soon = h.meeting(QStringLiteral("Standup"), 600);
    const NextMeeting old = h.meeting(QStringLiteral("Old"), -25 * 3600.0);
    const NextMeeting dayOld = h.meeting(QStringLiteral("Day old"), -86400);
    m.setSkipped(soon, true);
    EXPECT_EQ(m.skipped(), std::set<QString>{skipKey(soon)});
    EXPECT_EQ(h.settings.skippedMeetings(), QStringList{skipKey(soon)});
    m.setSkipped(old, true); // stored nothing for it, but logged
    m.setSkipped(dayOld, true);
    EXPECT_EQ(m.skipped(), std::set<QString>{skipKey(soon)});
    m.setSkipped(soon, false);
    EXPECT_TRUE(m.skipped().empty());
    EXPECT_TRUE(h.settings.skippedMeetings().isEmpty());
    EXPECT_EQ(h.logLines, (QStringList{"meeting skipped", "meeting skipped", "meeting skipped",
                                       "meeting recorded again"}));

    // A stored key that cannot be read counts as start 0 and goes at the next change.
    ModelHarness g;
    g.settings.setSkippedMeetings(
        {QStringLiteral("garbage"), QString::number(qint64(now) + 60) + QStringLiteral("\nLater")});
    Model &n = g.build();
    EXPECT_EQ(n.skipped().size(), 2u);
    n.setSkipped(soon, false);
    EXPECT_EQ(n.skipped(), std::set<QString>{QString::number(qint64(now) + 60) + QStringLiteral("\nLater")});
}

TEST(ModelAccounts, RefreshHomeRunsTheThreeRefreshesInOrderOnlyWhenSignedIn) {
    ModelHarness h;
    h.settings.setScreenChecked(true);
    Model &signedOut = h.launch();
    h.journal.clear();
    signedOut.refreshHome();
    EXPECT_TRUE(h.journal.entries().isEmpty());

    ModelHarness g;
    Model &m = twoAccounts(g);
    g.storeRecording(QStringLiteral("R1"), Recording::Status::saved, 1699990000, QStringLiteral("M1"));
    g.reloadRecordings();
    m.refreshHome();
    EXPECT_EQ(g.journal.with(QStringLiteral("api: ")),
              (QStringList{"next A", "upcoming A 1700110800000", "titles A M1"}));
}

} // namespace
} // namespace kalto
