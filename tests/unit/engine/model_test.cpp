// The Model's state, initialiser, start-up, sample phases, quit and settings, on the fake harness.
#include "engine/signin/SignIn.h"
#include "fakes/engine/FakeKeychain.h"
#include "fakes/engine/ModelHarness.h"
#include "support/TestFiles.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

namespace kalto {
namespace {

// The journal without the log lines.
QStringList calls(const ModelHarness &h) {
    // The tests that compare the whole list of calls can then check their order without depending
    // on the wording of log lines, which share the same journal.
    QStringList result;
    for (const QString &e : h.journal.entries())
        if (!e.startsWith(QStringLiteral("log: ")))
            result.append(e);
    return result;
}

TEST(Model, FirstLaunchWithEmptySettings) {
    ModelHarness h;
    // `build` only constructs the Model; the later `launch` starts this same one, so `m` stays
    // valid and both stages can be checked in one test.
    Model &m = h.build();
    EXPECT_TRUE(m.autoRecord());
    EXPECT_TRUE(m.recordScreen());
    EXPECT_TRUE(m.skipped().empty());
    EXPECT_FALSE(m.screenChecked());
    EXPECT_EQ(m.apiBase(), QUrl(QStringLiteral("https://kalto.app")));
    // The account store must be made for the same base address as the service calls, or sign-in
    // would go to another host than the requests.
    EXPECT_EQ(h.signInBase, m.apiBase());
    EXPECT_EQ(m.phase(), Phase::idle());
    EXPECT_EQ(m.now(), h.clock->now());
    EXPECT_FALSE(m.ready());
    // The initialiser starts nothing.
    EXPECT_TRUE(h.journal.entries().isEmpty());
    EXPECT_TRUE(h.clock->repeatIntervals().empty());
    // Falling back to a default must not write it to the settings, so a value nobody chose stays
    // unset.
    EXPECT_EQ(h.settings.writes(QStringLiteral("autoRecord")), 0);

    h.launch();
    EXPECT_EQ(h.welcomes, 1);
    EXPECT_FALSE(m.signedIn());
    // One repeating timer of one second is all that start-up sets up; a second entry here would
    // mean that the clock's work runs twice.
    EXPECT_EQ(h.clock->repeatIntervals(), std::vector<double>{1.0});
    EXPECT_EQ(h.watcher->starts, 1);
    EXPECT_TRUE(h.watcher->bound());
}

TEST(Model, InitialiserReadsTheStoredSettings) {
    ModelHarness h;
    // The settings have to be filled before `build`, since the initialiser is what reads them.
    // Both switches are set to the opposite of their defaults, so a value that was not read would
    // show.
    h.settings.setAutoRecord(false);
    h.settings.setRecordScreen(false);
    // The keys contain a line break, so the comparison below also shows that each one comes back
    // whole and is not split in two.
    h.settings.setSkippedMeetings(
        {QStringLiteral("1700000000\nStandup"), QStringLiteral("1700003600\nReview")});
    h.settings.setScreenChecked(true);
    h.settings.setLanguage(QStringLiteral("fr"));
    Model &m = h.build();
    EXPECT_FALSE(m.autoRecord());
    EXPECT_FALSE(m.recordScreen());
    EXPECT_EQ(m.skipped(), (std::set<QString>{QStringLiteral("1700000000\nStandup"),
                                              QStringLiteral("1700003600\nReview")}));
    EXPECT_TRUE(m.screenChecked());
    EXPECT_EQ(m.language(), QStringLiteral("fr"));
}

TEST(Model, ServiceBaseIsTheStoredOneOnlyWhenItIsAWebAddress) {
    const struct {
        const char *stored;
        const char *expected;
    } cases[] = {
        {"https://api.example.com", "https://api.example.com"},
        {"http://127.0.0.1:8080/base", "http://127.0.0.1:8080/base"},
        {"", "https://kalto.app"},
        {"foo", "https://kalto.app"},
        {"/recorder", "https://kalto.app"},
        {"ftp://files.example.com", "https://kalto.app"},
        {"file:///etc/passwd", "https://kalto.app"},
        {"HTTPS://api.example.com", "https://kalto.app"},
        {"https://", "https://kalto.app"},
        {"https://exa mple.com", "https://kalto.app"},
    };
    // A new harness per case is needed because the base is read once, while the Model is being
    // built.
    for (const auto &c : cases) {
        ModelHarness h;
        h.settings.store(QStringLiteral("apiBase"), QString::fromUtf8(c.stored));
        h.build();
        EXPECT_EQ(h.signInBase, QUrl(QString::fromUtf8(c.expected))) << c.stored;
    }
    // A stored value of another type, here the number 42, must lead to the default and not to an
    // address made from its digits.
    ModelHarness notText;
    notText.settings.store(QStringLiteral("apiBase"), 42);
    notText.build();
    EXPECT_EQ(notText.signInBase, QUrl(QStringLiteral("https://kalto.app")));
}

TEST(Model, StartUpWithAccountsRunsItsStepsInOrder) {
    ModelHarness h;
    // With the check passed and the login item registered, start-up leaves both steps out, and the
    // expected list holds only the account and service calls.
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    h.signIn->add(QStringLiteral("A"));
    h.signIn->add(QStringLiteral("B"));
    h.service->profiles[QStringLiteral("A")] = ModelHarness::profile(QStringLiteral("A"));
    h.service->profiles[QStringLiteral("B")] = ModelHarness::profile(QStringLiteral("B"));
    // Only a saved recording with a meeting gives the titles step something to ask about; without
    // M1 the last expected call would have no reason to be made.
    h.storeRecording(QStringLiteral("R1"), Recording::Status::saved, 1699990000, QStringLiteral("M1"),
                     QStringLiteral("A"));
    h.service->recentInfos[QStringLiteral("A")] =
        RecentInfo{{}, {{QStringLiteral("M1"), MeetingNotes::writing()}}};
    Model &m = h.launch();

    // The accounts are read a second time after the profiles because `remember` has changed them
    // in the store. Profiles are fetched for A and B alike, but meetings and titles are asked for
    // with the active account A alone.
    EXPECT_EQ(calls(h), (QStringList{
                            "watcher: start",
                            "signin: connections",
                            "signin: activeId",
                            "api: me A",
                            "signin: remember A",
                            "api: me B",
                            "signin: remember B",
                            "signin: connections",
                            "signin: activeId",
                            "api: next A",
                            "api: upcoming A 1700110800000",
                            "api: titles A M1",
                        }));
    EXPECT_TRUE(m.signedIn());
    EXPECT_TRUE(m.ready());
    // A Model that is ready at the end of start-up shows no welcome window.
    EXPECT_EQ(h.welcomes, 0);
    ASSERT_TRUE(m.me());
    EXPECT_EQ(m.me()->app, QStringLiteral("app-A"));
    EXPECT_EQ(m.notes().at(QStringLiteral("M1")), MeetingNotes::writing());
    ASSERT_EQ(m.recordings().size(), 1u);
}

// Every step of the start-up task, in its order: accounts and profiles, the meetings, the welcome
// window while not ready, the screen check, the leftover saves, then the titles.
TEST(Model, StartUpRunsEveryStepInOrder) {
    ModelHarness h;
    h.settings.setLoginItemSet(true); // the screen check has not passed yet: not ready
    h.signIn->add(QStringLiteral("A"));
    h.service->profiles[QStringLiteral("A")] = ModelHarness::profile(QStringLiteral("A"));
    // S1 is saved and needs only its title, while F1 failed before it had a meeting, so it is the
    // one that the leftover pass uploads.
    h.storeRecording(QStringLiteral("S1"), Recording::Status::saved, 1699990000, QStringLiteral("M0"),
                     QStringLiteral("A"));
    h.storeRecording(QStringLiteral("F1"), Recording::Status::failed, 1699990100, std::nullopt,
                     QStringLiteral("A"));
    // The upload needs a film on disk under the recording's id, so the test writes one with 4000
    // bytes.
    testkit::writeFile(QDir(h.recordingsFolder()).filePath(QStringLiteral("F1.mp4")), QByteArray(4000, 'v'));
    Model &m = h.launch();
    ASSERT_TRUE(m.checkingScreen());
    // The fake clock moves only when told to, so start-up stands at the screen check until this
    // line; the leftover saves come after it.
    h.clock->advance(0.5); // the screen check films for half a second
    ASSERT_TRUE(m.screenChecked());
    ModelHarness::settle();

    const QString check = QDir(h.checkFolder()).filePath(QStringLiteral("kalto-recorder-check.mp4"));
    // This compares the full journal, log lines included. M1 comes before M0 in the titles request
    // because F1 started at 1699990100, 100 seconds after S1. The first welcome is shown since the
    // check has not passed, the second when it ends. Only the first titles reply leads to
    // renaming.
    EXPECT_EQ(h.journal.entries(), (QStringList{
                                       "watcher: start",
                                       "signin: connections",
                                       "signin: activeId",
                                       "api: me A",
                                       "signin: remember A",
                                       "signin: connections",
                                       "signin: activeId",
                                       "api: next A",
                                       "api: upcoming A 1700110800000",
                                       "welcome",
                                       "targeting: target other",
                                       "capture: make " + check + " sound",
                                       "capture: begin screen 1",
                                       "capture: end",
                                       "welcome",
                                       // the leftover pass
                                       "phase: saving(0)",
                                       "api: begin A",
                                       "upload: F1.mp4 to http://127.0.0.1:9/upload/1",
                                       "api: ready A M1",
                                       "log: saved: meeting M1",
                                       "phase: saved(M1, 60)",
                                       "api: titles A M1,M0", // the refresh a save starts on its own
                                       "log: renamed F1: Impromptu call",
                                       "log: renamed S1: Impromptu call",
                                       "phase: idle",
                                       // the start-up task's last step
                                       "api: titles A M1,M0",
                                   }));
    EXPECT_TRUE(m.ready());
}

TEST(Model, StartUpWithoutAccountsShowsTheWelcomeAndAsksTheServiceNothing) {
    ModelHarness h;
    h.settings.setScreenChecked(true);
    Model &m = h.launch();
    // The login item has not been set here, so its registration comes first, even before the
    // watcher starts. With no account the list ends at the welcome, without a single "api:" entry.
    EXPECT_EQ(calls(h), (QStringList{"permissions: login item on", "watcher: start", "signin: connections",
                                     "signin: activeId", "welcome"}));
    EXPECT_FALSE(m.signedIn());
    EXPECT_FALSE(m.activeId());
}

TEST(Model, AFailedProfileIsSkippedAndTheLoopGoesOn) {
    ModelHarness h;
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    // A comes with a profile from an earlier run, named differently from a fresh one, so the test
    // can tell a kept profile from a fetched one.
    h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A-old")));
    h.signIn->add(QStringLiteral("B"));
    h.service->errors[QStringLiteral("me A")] = SaveError::offline;
    h.service->profiles[QStringLiteral("B")] = ModelHarness::profile(QStringLiteral("B"));
    Model &m = h.launch();
    // `with` gives the entries that start with the prefix, with the prefix cut off. B being
    // remembered after A's error shows that one failed request does not end the loop.
    EXPECT_EQ(h.journal.with(QStringLiteral("signin: remember ")), QStringList{QStringLiteral("B")});
    EXPECT_EQ(h.journal.with(QStringLiteral("api: me ")),
              (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
    // The account keeps its earlier profile; nothing about the failure is logged.
    ASSERT_TRUE(m.me());
    EXPECT_EQ(m.me()->app, QStringLiteral("app-A-old"));
    EXPECT_TRUE(h.logLines.isEmpty());
}

// The keyring does not answer at start-up (an unlock prompt nobody has answered yet): the account
// store gives up on each read at its own limit, and the start-up asks again until the accounts come,
// then goes on as usual. Meanwhile the clock runs, nothing is asked of the service, and no welcome
// window is shown, since accounts may exist; without accounts it comes once that is known.
TEST(Model, StartUpWaitsForTheAccountsWhenTheKeyringIsLate) {
    for (const bool accounts : {true, false}) {
        SCOPED_TRACE(accounts ? "accounts" : "no accounts");
        ModelHarness h;
        h.settings.setScreenChecked(true);
        h.settings.setLoginItemSet(true);
        if (accounts) {
            h.signIn->add(QStringLiteral("A"));
            h.service->profiles[QStringLiteral("A")] = ModelHarness::profile(QStringLiteral("A"));
        }
        h.storeRecording(QStringLiteral("F1"), Recording::Status::failed, 1699990100, std::nullopt,
                         QStringLiteral("A"));
        testkit::writeFile(QDir(h.recordingsFolder()).filePath(QStringLiteral("F1.mp4")),
                           QByteArray(4000, 'v'));
        // The hold has to be in place before launch, as start-up reads the accounts straight away.
        h.signIn->holdKeyring();
        Model &m = h.launch();
        // Each round ends the one waiting read as given up and then moves the clock 5 seconds,
        // within which start-up must ask again. The first read plus three repeats make the 4 reads
        // and 15 ticks expected below, with never more than one read waiting.
        for (int late = 0; late < 3; ++late) {
            ASSERT_EQ(h.signIn->keyringWaiting(), 1);
            h.signIn->keyringLate();
            EXPECT_EQ(h.signIn->keyringWaiting(), 0);
            h.tick(5);
        }
        ASSERT_EQ(h.signIn->keyringWaiting(), 1);
        EXPECT_EQ(m.ticks(), 15);
        EXPECT_FALSE(m.signedIn());
        EXPECT_FALSE(m.ready());
        EXPECT_EQ(h.welcomes, 0);
        EXPECT_TRUE(h.journal.with(QStringLiteral("api: ")).isEmpty());
        EXPECT_EQ(h.journal.with(QStringLiteral("signin: connections")).size(), 4);
        // The waiting itself writes no start-up line; a keyring locked for hours would otherwise
        // fill the log. One line is written when the accounts come.
        EXPECT_TRUE(h.logLines.filter(QStringLiteral("start-up")).isEmpty());

        h.signIn->keyringAnswers();
        ModelHarness::settle();
        EXPECT_EQ(h.logLines.filter(QStringLiteral("start-up")),
                  QStringList{QStringLiteral("start-up: the accounts are read at last; start-up goes on")});
        EXPECT_EQ(m.signedIn(), accounts);
        EXPECT_EQ(h.welcomes, accounts ? 0 : 1);
        if (accounts) {
            const QStringList asked = h.journal.with(QStringLiteral("api: "));
            // Only the first two requests are compared exactly, since the leftover save of F1 adds
            // its own later. That F1 ends as saved shows that start-up went on to its last steps
            // and did not stop at the accounts.
            ASSERT_GE(asked.size(), 5);
            EXPECT_EQ(asked.mid(0, 2), (QStringList{QStringLiteral("me A"), QStringLiteral("next A")}));
            EXPECT_TRUE(asked.contains(QStringLiteral("ready A M1")));
            EXPECT_EQ(m.store().get(QStringLiteral("F1"))->status, Recording::Status::saved);
            EXPECT_TRUE(m.me());
        } else {
            // An empty account list is a valid answer too: it ends the waiting and brings the
            // welcome, but still gives no reason to call the service.
            EXPECT_TRUE(h.journal.with(QStringLiteral("api: ")).isEmpty());
        }
    }
}

// The keyring's reads fail at start-up (locked, or its bus calls time out) for longer than the
// account store waits, then succeed. The store keeps asking, so the Model never takes the user for
// signed out: no welcome window, nothing asked of the service, nothing written over the keyring's
// accounts; once they come, the start-up goes on as usual.
TEST(Model, StartUpWithAKeyringWhoseReadsFailGoesOnWhenTheAccountsCome) {
    FakeKeychain keychain; // outlives the Model's account store
    ModelHarness h;
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    SignIn::Connection account;
    account.id = QStringLiteral("A");
    account.clientId = QStringLiteral("client-A");
    account.tokens =
        Tokens{QStringLiteral("token-A"), QStringLiteral("refresh-A"), Date::fromSeconds(4102444800.0)};
    // The secret is written with the store's own encoding, so the real `SignIn` reads it back just
    // as if it had saved it in an earlier run.
    keychain.secret = SignIn::Saved{QStringLiteral("A"), {account}}.encode().value();
    keychain.failing = IKeychain::Outcome::failed;
    // The real account store takes the place of the harness's fake one, because its own repeated
    // reading is what is tested. The factory must be set before launch, when the Model asks for
    // its store.
    h.accountStore = [&](const QUrl &base) -> std::shared_ptr<ISignIn> {
        SignIn::Parts parts;
        parts.keychain = &keychain;
        parts.clock = h.clock.get();
        parts.browser = h.urls.get();
        // The store's time limits run on the fake clock, so 90 seconds of waiting pass without
        // real delay. The lambda holds its own copy of the clock pointer, as it may be called long
        // after this function has returned.
        parts.limitWait = [clock = h.clock](double seconds, CancelToken cancel) {
            return clock->sleep(seconds, cancel);
        };
        return std::make_shared<SignIn>(base, parts);
    };
    h.service->profiles[QStringLiteral("A")] = ModelHarness::profile(QStringLiteral("A"));
    h.storeRecording(QStringLiteral("F1"), Recording::Status::failed, 1699990100, std::nullopt,
                     QStringLiteral("A"));
    testkit::writeFile(QDir(h.recordingsFolder()).filePath(QStringLiteral("F1.mp4")), QByteArray(4000, 'v'));

    // The store answers its waiters through the event loop: each second runs it.
    auto run = [&h](int seconds) {
        for (int second = 0; second < seconds; ++second) {
            h.tick();
            ModelHarness::settle();
        }
    };
    Model &m = h.launch();
    // The run is long enough for many reads to fail, so giving up after a few attempts would show.
    // Only a lower bound is set on the reads, which leaves the exact spacing between them free.
    run(90);
    EXPECT_GE(keychain.reads(), 10);
    // A failed read must not be taken for an empty keyring: writing or removing here would destroy
    // the accounts it still holds.
    EXPECT_EQ(keychain.writes() + keychain.removes(), 0);
    EXPECT_FALSE(m.signedIn());
    EXPECT_EQ(h.welcomes, 0);
    EXPECT_TRUE(h.journal.with(QStringLiteral("api: ")).isEmpty());
    // The leftover recording keeps its failed state, as it can't be uploaded before its account is
    // known.
    EXPECT_EQ(m.store().get(QStringLiteral("F1"))->status, Recording::Status::failed);

    keychain.failing = IKeychain::Outcome::done;
    // The store may be in the middle of its longest pause between reads when the keyring recovers,
    // so the clock has to run for that whole pause.
    run(int(SignIn::keyringReadAgainMaxSeconds));
    EXPECT_TRUE(m.signedIn());
    EXPECT_EQ(m.activeId(), std::optional<QString>(QStringLiteral("A")));
    EXPECT_EQ(h.welcomes, 0);
    const QStringList asked = h.journal.with(QStringLiteral("api: "));
    ASSERT_GE(asked.size(), 2);
    EXPECT_EQ(asked.mid(0, 2), (QStringList{QStringLiteral("me A"), QStringLiteral("next A")}));
    EXPECT_EQ(m.store().get(QStringLiteral("F1"))->status, Recording::Status::saved);
    // The profile joined the stored account; nothing else was written.
    const auto stored = SignIn::Saved::decode(keychain.secret.value());
    // Decoding gives nothing for a secret it can't read, so this must hold before the connections
    // are looked at.
    ASSERT_TRUE(stored);
    ASSERT_EQ(stored->connections.size(), 1u);
    EXPECT_EQ(stored->connections[0].id, QStringLiteral("A"));
    EXPECT_TRUE(stored->connections[0].me);
    EXPECT_EQ(keychain.removes(), 0);
}

TEST(Model, StartUpRunsTheScreenCheckWhenAllowedButNotProven) {
    ModelHarness h;
    h.settings.setLoginItemSet(true);
    Model &m = h.launch();
    // The check films sound only into the per-user folder for half a second.
    EXPECT_TRUE(m.checkingScreen());
    ASSERT_EQ(h.captures->made.size(), 1u);
    const auto capture = h.captures->made.front();
    EXPECT_FALSE(capture->withVideo());
    EXPECT_EQ(capture->path(), QDir(h.checkFolder()).filePath(QStringLiteral("kalto-recorder-check.mp4")));
    EXPECT_EQ(capture->excluded(), (OwnApp{4242, {}}));
    // The fake capture leaves no film behind, so the test creates the file itself; otherwise the
    // later check that it is gone would pass without any deletion.
    QFile(capture->path()).open(QIODevice::WriteOnly);
    // The clock stops just short of the half second, then moves the last 0.01, which pins the
    // length of the check from both sides.
    h.clock->advance(0.49);
    EXPECT_EQ(capture->ends(), 0);
    h.clock->advance(0.01);
    EXPECT_EQ(capture->ends(), 1);
    EXPECT_TRUE(m.screenChecked());
    EXPECT_FALSE(m.checkingScreen());
    EXPECT_TRUE(h.settings.screenChecked());
    EXPECT_FALSE(QFile::exists(capture->path()));
    // The list is cut at the first welcome to leave the earlier start-up calls out. The capture
    // must be ended before the second welcome, which then shows the result.
    EXPECT_EQ(
        calls(h).mid(calls(h).indexOf(QStringLiteral("welcome"))),
        (QStringList{"welcome", "targeting: target other", "capture: make " + capture->path() + " sound",
                     "capture: begin screen 1", "capture: end", "welcome"}));
}

TEST(Model, AScreenCheckThatFailsClosesTheGateOnlyForAScreenRefusal) {
    for (const bool refused : {true, false}) {
        ModelHarness h;
        h.settings.setLoginItemSet(true);
        // Only the first error carries a refusal reason. A sound server that can't be reached says
        // nothing about the screen, so it must leave the gate open.
        h.captures->beginError =
            refused ? CaptureError(QStringLiteral("no X server"), ScreenRefusal::noConnection)
                    : CaptureError(QStringLiteral("no sound server"));
        Model &m = h.launch();
        EXPECT_FALSE(m.screenChecked());
        EXPECT_FALSE(m.checkingScreen());
        EXPECT_EQ(h.screen->blocks(), refused ? 1 : 0);
        // A capture whose `begin` failed never ran, so it must not be ended.
        EXPECT_EQ(h.captures->made.front()->ends(), 0);
        EXPECT_EQ(h.welcomes, refused ? 3 : 2); // not ready, the gate closing, the check's end
    }
}

TEST(Model, NoScreenCheckWhileTheGateIsClosed) {
    ModelHarness h;
    // Closing the gate before launch means that start-up meets it already closed and makes no
    // capture at all.
    h.screen->block();
    h.launch();
    EXPECT_TRUE(h.captures->made.empty());
}

TEST(Model, TheGateClosingClearsTheCheckAndShowsTheWelcome) {
    ModelHarness h;
    h.settings.setScreenChecked(true);
    Model &m = h.launch();
    // Launch may have shown the welcome already, so the test counts from here and not from zero.
    const int before = h.welcomes;
    h.screen->block();
    // A check that passed earlier proves nothing once the screen is refused, so the flag is
    // cleared right away, within the call to `block`.
    EXPECT_FALSE(m.screenChecked());
    EXPECT_EQ(h.welcomes, before + 1);
}

TEST(Model, FirstLaunchRegistersTheLoginItemOnce) {
    ModelHarness h;
    h.settings.setScreenChecked(true);
    h.launch();
    EXPECT_TRUE(h.settings.loginItemSet());
    EXPECT_TRUE(h.permissions->loginItem);
    // The second harness stands for a later launch with the stored flag set. Registering again
    // would undo the choice of a user who has since turned the login item off.
    ModelHarness again;
    again.settings.setScreenChecked(true);
    again.settings.setLoginItemSet(true);
    again.launch();
    EXPECT_TRUE(again.journal.with(QStringLiteral("permissions: login item")).isEmpty());
}

// A preview is for the recording bar alone: onPhase gets the sample, the Model's own phase (read by
// the menu, the windows and the widget's snapshot) stays as it was.
TEST(Model, PreviewHandsEachSamplePhaseToTheBarOnly) {
    const Date now = Date::fromSeconds(1700000000.0);
    // The names match exactly, so "Recording" with a capital gives no sample. The recording sample
    // starts 723 seconds before the clock's time, which a timer shows as 12 minutes and 3 seconds.
    const struct {
        const char *name;
        std::optional<Phase> phase;
    } cases[] = {
        {"asking", Phase::asking(Call{CallApp::other, std::nullopt, false, AudioOwner::browser()})},
        {"recording", Phase::recording(now.addingSeconds(-723))},
        {"saving", Phase::saving(0.45)},
        {"saved", Phase::saved(QStringLiteral("preview"), 12)},
        {"failed", Phase::failed(QStringLiteral("preview"), SaveError::offline)},
        {"Recording", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto &c : cases) {
        ModelHarness h;
        Model &m = h.build();
        int changes = 0;
        // The connection is made after `build`, so the counter sees only what `preview` itself
        // announces.
        QObject::connect(&m, &Model::changed, [&changes] { ++changes; });
        m.preview(QString::fromUtf8(c.name));
        EXPECT_EQ(m.phase(), Phase::idle()) << c.name;
        EXPECT_EQ(changes, 0) << c.name;
        if (c.phase) {
            EXPECT_EQ(h.phases, std::vector<Phase>{*c.phase}) << c.name;
        } else {
            EXPECT_TRUE(h.phases.empty()) << c.name;
        }
        EXPECT_TRUE(h.captures->made.empty());
        EXPECT_FALSE(m.capturing());
    }
}

// The shell waits for this to act on what the first launch was started for.
TEST(Model, TheStartUpSaysOnceThatItKnowsTheAccounts) {
    for (const bool accounts : {false, true}) {
        SCOPED_TRACE(accounts ? "accounts" : "no accounts");
        ModelHarness h;
        h.settings.setScreenChecked(true);
        h.settings.setLoginItemSet(true);
        if (accounts)
            h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
        h.signIn->holdKeyring();
        // The Model is built and launched in two steps so that the signal is connected before
        // start-up can send it.
        Model &m = h.build();
        std::vector<bool> known; // signedIn as it was at each notice
        // Reading `signedIn` inside the handler shows that the accounts are in place before the
        // notice goes out, so a listener can act on them at once.
        QObject::connect(&m, &Model::accountsKnown, [&] { known.push_back(m.signedIn()); });
        m.launch();
        h.signIn->keyringLate(); // a read that failed: still unknown
        h.tick(5);
        EXPECT_TRUE(known.empty());
        h.signIn->keyringAnswers();
        ModelHarness::settle();
        EXPECT_EQ(known, std::vector<bool>{accounts});
        // Later reads of the accounts say nothing more.
        QCoro::waitFor(m.reloadAccounts());
        EXPECT_EQ(known.size(), 1u);
    }
}

TEST(Model, ReadyNeedsAllFourConditions) {
    // Each bit is one condition: 1 an account, 2 the microphone, 4 the screen permission, 8 the
    // passed check. For example, 7 has all but the check and is not ready; only 15 is.
    for (int bits = 0; bits < 16; ++bits) {
        ModelHarness h;
        h.settings.setLoginItemSet(true);
        if (bits & 1)
            h.signIn->add(QStringLiteral("A"));
        h.permissions->mic =
            (bits & 2) ? IPermissions::Microphone::authorized : IPermissions::Microphone::refused;
        h.permissions->screen = bits & 4;
        h.settings.setScreenChecked(bits & 8);
        // With the gate open, start-up could run the check and fill in the missing fourth
        // condition. Closing it before the Model exists also leaves the stored flag as it was set.
        h.screen->block(); // no screen check
        Model &m = h.launch();
        EXPECT_EQ(m.ready(), bits == 15) << bits;
    }
}

TEST(Model, UnsavedAndRecentFollowTheStoredRecordings) {
    ModelHarness h;
    // S0 to S6 start 100 seconds apart. F1 at 50 falls between S0 and S1, and F2 at 650 comes
    // after S6, so neither the order of storing nor the ids give the expected order by themselves.
    for (int i = 0; i < 7; ++i)
        h.storeRecording(QStringLiteral("S%1").arg(i), Recording::Status::saved, 1699900000 + i * 100,
                         QStringLiteral("M%1").arg(i));
    h.storeRecording(QStringLiteral("F1"), Recording::Status::failed, 1699900050);
    h.storeRecording(QStringLiteral("F2"), Recording::Status::failed, 1699900650);
    Model &m = h.build();
    int recentChanges = 0;
    QObject::connect(&m, &Model::recentChanged, [&] { ++recentChanges; });
    h.settings.setScreenChecked(true);
    h.launch();
    EXPECT_GE(recentChanges, 1);
    ASSERT_EQ(m.recordings().size(), 9u);
    const auto recent = m.recent();
    // The recent list holds saved recordings only, newest first and at most five: S6 down to S2.
    // S1 and S0 drop out, and F2 is left out although it is the newest of all.
    ASSERT_EQ(recent.size(), 5u);
    EXPECT_EQ(recent.front().id, QStringLiteral("S6"));
    EXPECT_EQ(recent.back().id, QStringLiteral("S2"));
    const auto unsaved = m.unsaved();
    ASSERT_EQ(unsaved.size(), 2u);
    EXPECT_EQ(unsaved[0].id, QStringLiteral("F2"));
    EXPECT_EQ(unsaved[1].id, QStringLiteral("F1"));
    EXPECT_EQ(m.recentView().size(), 5);
}

TEST(Model, MeIsTheActiveAccountsProfile) {
    ModelHarness h;
    h.settings.setScreenChecked(true);
    h.signIn->add(QStringLiteral("A"), ModelHarness::profile(QStringLiteral("A")));
    h.signIn->add(QStringLiteral("B"));
    h.signIn->setActive(QStringLiteral("B"));
    Model &m = h.launch();
    EXPECT_EQ(m.activeId(), QStringLiteral("B"));
    EXPECT_FALSE(m.me()); // B has no profile yet
    EXPECT_FALSE(m.meView().isValid());
    // The switch takes effect within the call: the next line reads the other profile without
    // running the event loop.
    m.switchTo(QStringLiteral("A"));
    ASSERT_TRUE(m.me());
    EXPECT_EQ(m.me()->app, QStringLiteral("app-A"));
    // The interface's view of the accounts carries no tokens.
    for (const QVariant &account : m.accountsView())
        EXPECT_FALSE(account.toMap().contains(QStringLiteral("tokens")));
}

TEST(Model, SettingsAreStoredOnEveryAssignmentAndAnnounced) {
    ModelHarness h;
    Model &m = h.build();
    int autoNotices = 0;
    int changes = 0;
    QObject::connect(&m, &Model::autoRecordChanged, [&] { ++autoNotices; });
    QObject::connect(&m, &Model::changed, [&] { ++changes; });
    // Assigning the value it already has still writes and notifies, so a setter must not return
    // early when nothing changes.
    m.setAutoRecord(true); // its current value
    EXPECT_EQ(h.settings.writes(QStringLiteral("autoRecord")), 1);
    EXPECT_EQ(autoNotices, 1);
    EXPECT_EQ(changes, 1);
    m.setAutoRecord(false);
    EXPECT_FALSE(h.settings.autoRecord());
    m.setRecordScreen(true);
    EXPECT_EQ(h.settings.writes(QStringLiteral("recordScreen")), 1);
    m.setLanguage(QStringLiteral("fr"));
    m.setLanguage(QStringLiteral("fr"));
    EXPECT_EQ(h.settings.writes(QStringLiteral("language")), 2);
    EXPECT_EQ(m.language(), QStringLiteral("fr"));
    // One notice per assignment: two for auto-record, one for the screen and two for the language,
    // of which the second repeats "fr".
    EXPECT_EQ(changes, 5);
}

TEST(Model, EveryPhaseWriteIsAnnouncedEvenWhenUnchanged) {
    ModelHarness h;
    Model &m = h.build();
    int notices = 0;
    QObject::connect(&m, &Model::phaseChanged, [&] { ++notices; });
    m.setPhase(Phase::idle());
    m.setPhase(Phase::saving(0.2));
    m.setPhase(Phase::saving(0.5), false); // a progress update: announced, but no onPhase
    EXPECT_EQ(notices, 3);
    // `phaseChanged` went out three times but `onPhase` only twice, since the 0.5 update passed
    // false. The view still shows 0.5, so the phase itself was stored.
    EXPECT_EQ(h.phases, (std::vector<Phase>{Phase::idle(), Phase::saving(0.2)}));
    EXPECT_EQ(m.phaseView().kind, QStringLiteral("saving"));
    EXPECT_DOUBLE_EQ(m.phaseView().fraction, 0.5);
}

TEST(Model, PhasesCompareByCaseAndPayload) {
    const Call zoom{CallApp::zoom, QUrl(QStringLiteral("https://zoom.us/j/1")), true,
                    AudioOwner::ofApp(CallApp::zoom)};
    // The copy differs in one field, so the comparison has to reach into the call and not stop at
    // both phases being of the asking kind.
    Call other = zoom;
    other.sure = false;
    EXPECT_EQ(Phase::asking(zoom), Phase::asking(zoom));
    EXPECT_NE(Phase::asking(zoom), Phase::asking(other));
    EXPECT_NE(Phase::saved(QStringLiteral("M"), 12), Phase::saved(QStringLiteral("M"), 12.5));
    EXPECT_NE(Phase::failed(QStringLiteral("R"), SaveError::offline),
              Phase::failed(QStringLiteral("R"), SaveError::failed));
    // A fraction of 0 is still saving: the start of an upload must not look like being idle.
    EXPECT_NE(Phase::saving(0), Phase::idle());
    EXPECT_EQ(PhaseView(Phase::failed(QStringLiteral("R"), SaveError::noCredits)).reason,
              QStringLiteral("noCredits"));
}

TEST(Model, FinishForQuitWithoutACaptureDoesNothing) {
    ModelHarness h;
    h.settings.setScreenChecked(true);
    h.launch();
    h.logLines.clear();
    bool finished = false;
    auto run = [](Model &m, bool &done) -> QCoro::Task<void> {
        co_await m.finishForQuit();
        done = true;
    };
    run(h.model(), finished);
    // No events are run in between, so with nothing to save the coroutine has to finish without
    // waiting, and quitting is not held up.
    EXPECT_TRUE(finished);
    EXPECT_TRUE(h.logLines.isEmpty());
}

TEST(Model, FinishForQuitKeepsTenSecondsAndDropsLess) {
    // The two lengths stand on either side of the limit: 9.9 seconds is dropped, while exactly 10
    // is kept.
    for (const double seconds : {9.9, 10.0}) {
        ModelHarness h;
        h.settings.setScreenChecked(true);
        Model &m = h.launch();
        const Call zoom{CallApp::zoom, std::nullopt, true, AudioOwner::ofApp(CallApp::zoom)};
        auto capture = h.startRecording(zoom, h.clock->now());
        // Holding the end keeps `finishForQuit` at its wait, so the state in between can be looked
        // at before the result is let through.
        capture->holdEnd = true;
        h.logLines.clear();
        bool finished = false;
        auto run = [](Model &model, bool &done) -> QCoro::Task<void> {
            co_await model.finishForQuit();
            done = true;
        };
        run(m, finished);
        // Cleared before the wait.
        EXPECT_FALSE(m.capturing());
        EXPECT_FALSE(m.recording());
        EXPECT_FALSE(m.recordingCall());
        EXPECT_FALSE(finished);
        // Resolving the gate resumes the waiting coroutine within this call, which is why
        // `finished` can be checked on the next line.
        capture->endGate.resolve(ICapture::Result{seconds, {Turn{0.0, 4.2, Side::host}}});
        EXPECT_TRUE(finished);
        const auto stored = m.store().get(QStringLiteral("REC"));
        // The length is cut to whole seconds in the log, not rounded, so 9.9 reads as 9 s and
        // can't look like a recording that reached the limit.
        if (seconds < 10) {
            EXPECT_FALSE(stored);
            // A recording is never deleted without a line.
            EXPECT_EQ(h.logLines, (QStringList{QStringLiteral("stop: the app is quitting"),
                                               QStringLiteral("dropped: 9 s, a microphone test")}));
        } else {
            // The recording is stored as failed, though nothing went wrong, because the leftover
            // pass of the next launch uploads failed recordings. The length and turns are stored
            // now, since the capture that knew them is gone by then.
            ASSERT_TRUE(stored);
            EXPECT_EQ(stored->status, Recording::Status::failed);
            EXPECT_EQ(stored->durationSec, 10.0);
            EXPECT_EQ(stored->turns.size(), 1u);
            EXPECT_EQ(h.logLines, (QStringList{QStringLiteral("stop: the app is quitting"),
                                               QStringLiteral("kept 10 s to save at the next launch")}));
        }
        EXPECT_TRUE(m.phase().is<Phase::Recording>()); // left as it is
    }
}

TEST(Model, ATaskStillWaitingWhenTheModelGoesEndsQuietly) {
    // The harness is held by pointer so that the test can destroy it at a chosen moment, while a
    // request is still open.
    auto h = std::make_unique<ModelHarness>();
    h->settings.setScreenChecked(true);
    h->signIn->add(QStringLiteral("A"));
    h->service->held.insert(QStringLiteral("me"));
    h->launch();
    // This makes sure that the start-up task really is suspended in the profile request; otherwise
    // the teardown below would test nothing.
    EXPECT_EQ(h->service->waiting(), QStringList{QStringLiteral("me A")});
    h.reset(); // the Model goes first, then the reply is let through
    // There is no value to compare: reaching this line means that the waiting task ended without
    // an escaping exception or a crash.
    SUCCEED();
}

} // namespace
} // namespace kalto
