/*
 * Checks the chain that turns system identities and window titles into call events. An application
 * id becomes an AudioOwner and a browser title a CallPage; a Snapshot holds who uses the
 * microphone, who plays sound and which page is seen. CallWatch::call judges one snapshot alone,
 * while observe compares it with the state kept in current and quietSince, so the timed tests must
 * feed snapshots in rising time order. On Linux, linuxAppId comes first and maps program names,
 * window classes and package ids to ids that audioOwner can read.
 */
#include "core/calls/AppIdentity.h"
#include "core/calls/CallRules.h"

#include <gtest/gtest.h>

using namespace kalto;

namespace {

// AudioOwner::browser() takes no id, so Chrome, Safari and Firefox all compare equal to this one
// value.
const AudioOwner browser = AudioOwner::browser();
AudioOwner app(CallApp a) {
    return AudioOwner::ofApp(a);
}

Date at(double seconds) {
    return Date::fromSeconds(1'700'000'000.0 + seconds);
}

} // namespace

TEST(CallApp, TextFormRoundTripsAndRefusesOthers) {
    for (CallApp a : allCallApps)
        EXPECT_EQ(callAppOf(callAppText(a)), a);
    EXPECT_EQ(callAppText(CallApp::facetime), u"facetime");
    // The text is compared exactly: the capital in "Zoom" is enough to refuse it, and no default
    // takes its place.
    EXPECT_FALSE(callAppOf(u"Zoom"));
    EXPECT_FALSE(callAppOf(u""));
}

TEST(AudioOwner, PrefixesDecideInOrder) {
    // Ids match by prefix, in any case, and it matters where the prefix ends:
    // "com.microsoft.teamsXYZ" is Teams, but "us.zoomer" is not Zoom.
    struct Case {
        const char16_t *id;
        std::optional<AudioOwner> owner;
    } cases[] = {
        {u"us.zoom.xos", app(CallApp::zoom)},
        {u"US.ZOOM.XOS", app(CallApp::zoom)},
        {u"us.zoomer", std::nullopt},
        {u"com.microsoft.teams2", app(CallApp::teams)},
        {u"com.microsoft.teamsXYZ", app(CallApp::teams)},
        {u"com.webex.meetingmanager", app(CallApp::webex)},
        {u"Cisco-Systems.Spark", app(CallApp::webex)},
        {u"com.cisco.webexmeetingsapp", app(CallApp::webex)},
        {u"com.apple.FaceTime", app(CallApp::facetime)},
        {u"com.apple.avconferenced", app(CallApp::facetime)},
        {u"com.tinyspeck.slackmacgap", app(CallApp::slack)},
        {u"com.google.Chrome.canary", browser},
        {u"com.apple.Safari.beta", browser},
        {u"com.apple.WebKit.GPU", browser},
        {u"com.apple.webkit", std::nullopt}, // the prefix holds the final dot
        {u"company.thebrowser.Browser", browser},
        {u"com.microsoft.edgemac.Dev", browser},
        {u"com.brave.Browser", browser},
        {u"org.mozilla.firefox", browser},
        {u"com.operasoftware.Opera", browser},
        {u"com.vivaldi.Vivaldi", browser},
        {u"com.kagi.kagimacOS", browser},
        // Linux browsers without an entry of their own
        {u"org.chromium.Chromium", browser},
        {u"com.microsoft.Edge", browser},
        {u"com.opera.Opera", browser},
        {u"org.gnome.Epiphany", browser},
        {u"org.gnome.Nautilus", std::nullopt},
        {u"", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(audioOwner(QString::fromUtf16(c.id)), c.owner) << QString::fromUtf16(c.id).toStdString();
}

// When a title names two services, the earlier rule wins: "Google Meet and Zoom" is meet, "zoom —
// microsoft teams" is zoom. Position can matter too: "Standup | Teams" counts, "Teams | standup"
// does not.
TEST(CallPage, TitlesAreReadInRuleOrder) {
    const QUrl meetUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    // A Meet address needs a code of three, four and three letters. It is lowered, so
    // "ABC-DEFG-HIJ" gives the same address as the lower-case title, and the first of two codes is
    // used.
    struct Case {
        const char16_t *title;
        std::optional<CallPage> page;
    } cases[] = {
        {u"Meet - abc-defg-hij", CallPage{CallApp::meet, meetUrl}},
        {u"MEET – ABC-DEFG-HIJ", CallPage{CallApp::meet, meetUrl}},
        {u"Weekly sync - Google Meet abc-defg-hij and xyz-abcd-efg", CallPage{CallApp::meet, meetUrl}},
        {u"Google Meet", CallPage{CallApp::meet, std::nullopt}},
        {u"Meeting notes", std::nullopt},
        {u"Meeting about Zoom",
         std::nullopt}, // starts with "meet" but no code: goes on, and does not start with zoom
        {u"Meet - abcd-defg-hij", std::nullopt}, // four letters first: no word boundary match
        {u"Meet - éabc-defg-hij", std::nullopt}, // a letter glued to the code is not a boundary
        {u"abc-defg-hij", std::nullopt},         // a bare code without the word meet
        {u"Zoom Workplace", CallPage{CallApp::zoom, std::nullopt}},
        {u"Zoom", CallPage{CallApp::zoom, std::nullopt}},
        {u"My Zoom Meeting", CallPage{CallApp::zoom, std::nullopt}},
        {u"Chat | Microsoft Teams", CallPage{CallApp::teams, std::nullopt}},
        {u"Standup | Teams", CallPage{CallApp::teams, std::nullopt}},
        {u"Teams | standup", std::nullopt},
        {u"Webex Meetings", CallPage{CallApp::webex, std::nullopt}},
        {u"Room - Whereby", CallPage{CallApp::whereby, std::nullopt}},
        {u"Google Meet and Zoom", CallPage{CallApp::meet, std::nullopt}},
        {u"zoom — microsoft teams", CallPage{CallApp::zoom, std::nullopt}},
        {u"Inbox", std::nullopt},
    };
    for (const auto &c : cases)
        EXPECT_EQ(callPage(QString::fromUtf16(c.title)), c.page) << QString::fromUtf16(c.title).toStdString();
}

TEST(CallWatchCall, OnlyMicrophoneUseMakesACall) {
    // Zoom wins although Teams is written first, so the order in the snapshot does not decide.
    EXPECT_EQ(CallWatch::call(Snapshot{{app(CallApp::teams), app(CallApp::zoom)}, {}, std::nullopt}),
              (Call{CallApp::zoom, std::nullopt, true, app(CallApp::zoom)}));
    // An application goes before a browser, and the page seen is then ignored, hence no address
    // and not meet.
    EXPECT_EQ(
        CallWatch::call(Snapshot{{app(CallApp::slack), browser}, {}, CallPage{CallApp::meet, std::nullopt}}),
        (Call{CallApp::slack, std::nullopt, true, app(CallApp::slack)}));
    // A browser without a known page still makes a call, but as other and with the third field
    // false, which lets observe settle it later.
    EXPECT_EQ(CallWatch::call(Snapshot{{browser}, {}, std::nullopt}),
              (Call{CallApp::other, std::nullopt, false, browser}));
    const QUrl u(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    EXPECT_EQ(CallWatch::call(Snapshot{{browser}, {}, CallPage{CallApp::meet, u}}),
              (Call{CallApp::meet, u, true, browser}));
    EXPECT_FALSE(CallWatch::call(Snapshot{{}, {app(CallApp::zoom), browser}, std::nullopt}));
}

// One observation and what the watch answers, with the state after it.
struct Step {
    double t;
    Snapshot snapshot;
    std::optional<CallEvent::Kind> event;
};

// The watch comes in by reference, so a second run goes on from the state the first one left.
static void run(CallWatch &w, const std::vector<Step> &steps) {
    for (const Step &s : steps) {
        auto e = w.observe(s.snapshot, at(s.t));
        // A failure leaves only this helper, not the calling test. It also guards *s.event below:
        // once both sides agree, an event in e means one in the step.
        ASSERT_EQ(e.has_value(), s.event.has_value()) << "at t=" << s.t;
        if (e) {
            EXPECT_EQ(e->kind, *s.event) << "at t=" << s.t;
        }
    }
}

TEST(CallWatch, InitialState) {
    CallWatch w;
    EXPECT_FALSE(w.current);
    EXPECT_FALSE(w.quietSince);
    // The step times below are worked out from these two limits and must move with them.
    EXPECT_EQ(CallWatch::quietSec, 5.0);
    EXPECT_EQ(CallWatch::browserQuietSec, 120.0);
}

TEST(CallWatch, ApplicationCallEndsFiveSecondsAfterFirstQuietObservation) {
    const Snapshot live{{app(CallApp::zoom)}, {}, std::nullopt};
    const Snapshot quiet{};
    const Snapshot playing{{}, {app(CallApp::zoom)}, std::nullopt};
    using K = CallEvent::Kind;
    CallWatch w;
    // Quiet counts from the first quiet observation at 4, not from the last live one at 2. At 8
    // that makes 4 seconds and the call goes on; at 10 it makes 6 and ends.
    run(w, {{0, quiet, std::nullopt},
            {2, live, K::started},
            {4, quiet, std::nullopt},
            {6, quiet, std::nullopt},
            {8, quiet, std::nullopt},
            {10, quiet, K::ended},
            {12, quiet, std::nullopt}});
    EXPECT_FALSE(w.current);

    // Sound output alone keeps an application call alive; an active observation restarts the count.
    CallWatch v;
    // Playing at 4 clears the spell begun at 2, so the count restarts at 6. At 11 exactly 5
    // seconds have passed, which already ends the call.
    run(v, {{0, live, K::started},
            {2, quiet, std::nullopt},
            {4, playing, std::nullopt},
            {6, quiet, std::nullopt},
            {8, quiet, std::nullopt},
            {10, quiet, std::nullopt},
            {11, quiet, K::ended}});
}

TEST(CallWatch, EndingObservationNeverStartsTheNextCall) {
    using K = CallEvent::Kind;
    CallWatch w;
    // Teams on the microphone does not keep the Zoom call alive, so quiet runs from 2 to 7. An
    // observation gives at most one event, so the Teams call has to wait for the step at 9.
    run(w, {{0, Snapshot{{app(CallApp::zoom)}, {}, std::nullopt}, K::started},
            {2, Snapshot{{app(CallApp::teams)}, {}, std::nullopt}, std::nullopt},
            {7, Snapshot{{app(CallApp::teams)}, {}, std::nullopt}, K::ended},
            {9, Snapshot{{app(CallApp::teams)}, {}, std::nullopt}, K::started}});
    EXPECT_EQ(w.current->app, CallApp::teams);
}

TEST(CallWatch, BrowserPlayingSoundWithoutPageEndsAfterTwoMinutes) {
    using K = CallEvent::Kind;
    const Snapshot mic{{browser}, {browser}, CallPage{CallApp::meet, std::nullopt}};
    const Snapshot soundOnly{{}, {browser}, std::nullopt};
    const Snapshot soundWithPage{{}, {browser}, CallPage{CallApp::meet, std::nullopt}};
    CallWatch w;
    // Sound without a page gets the 120-second limit, counted from 2: 121 makes 119 seconds, 122
    // makes 120.
    run(w, {{0, mic, K::started},
            {2, soundOnly, std::nullopt},
            {100, soundOnly, std::nullopt},
            {121, soundOnly, std::nullopt},
            {122, soundOnly, K::ended}});

    CallWatch v; // a page seen keeps it active
    run(v, {{0, mic, K::started},
            {2, soundOnly, std::nullopt},
            {60, soundWithPage, std::nullopt},
            {62, soundOnly, std::nullopt},
            {181, soundOnly, std::nullopt},
            {182, soundOnly, K::ended}});

    CallWatch q; // switching limits within one spell keeps quietSince
    // Each observation picks its own limit. With the sound gone at 4 the 5-second limit applies,
    // still counted from 2, so the call ends at 7; a count restarted at 4 would have reached only
    // 3.
    run(q, {{0, mic, K::started}, {2, soundOnly, std::nullopt}, {4, Snapshot{}, std::nullopt}});
    EXPECT_EQ(q.quietSince, at(2));
    run(q, {{7, Snapshot{}, K::ended}});
}

TEST(CallWatch, UnsureBrowserCallChangesAtMostTwice) {
    using K = CallEvent::Kind;
    const QUrl u(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    const QUrl other(QStringLiteral("https://meet.google.com/xyz-abcd-efg"));
    CallWatch w;
    // The first page seen settles the application, which is the first change; repeating the same
    // snapshot at 2 gives none.
    run(w, {{0, Snapshot{{browser}, {}, std::nullopt}, K::started},
            {2, Snapshot{{browser}, {}, std::nullopt}, std::nullopt},
            {4, Snapshot{{browser}, {}, CallPage{CallApp::meet, std::nullopt}}, K::changed}});
    EXPECT_EQ(w.current, (Call{CallApp::meet, std::nullopt, true, browser}));
    // A Zoom page cannot replace the settled application, but a Meet page with an address still
    // fills the empty joinUrl, the second change. After that nothing is left to fill.
    run(w, {{6, Snapshot{{browser}, {}, CallPage{CallApp::zoom, std::nullopt}}, std::nullopt},
            {8, Snapshot{{browser}, {}, CallPage{CallApp::meet, u}}, K::changed}});
    EXPECT_EQ(w.current, (Call{CallApp::meet, u, true, browser}));
    run(w, {{10, Snapshot{{browser}, {}, CallPage{CallApp::meet, other}}, std::nullopt},
            {12, Snapshot{{browser}, {}, CallPage{CallApp::zoom, std::nullopt}}, std::nullopt}});
    EXPECT_EQ(w.current->joinUrl, u);

    // Unsure, then a page with an address at once: one change straight to the address.
    CallWatch v;
    run(v, {{0, Snapshot{{browser}, {}, std::nullopt}, K::started},
            {2, Snapshot{{browser}, {}, CallPage{CallApp::meet, u}}, K::changed}});

    // Started sure with an address: never changes.
    CallWatch s;
    run(s, {{0, Snapshot{{browser}, {}, CallPage{CallApp::meet, u}}, K::started},
            {2, Snapshot{{browser}, {}, CallPage{CallApp::meet, other}}, std::nullopt}});

    // Application calls never change.
    CallWatch a;
    // The same page would change an unsure browser call, but here Zoom owns the call, so it is
    // ignored although the browser holds the microphone too.
    run(a, {{0, Snapshot{{app(CallApp::zoom), browser}, {}, std::nullopt}, K::started},
            {2, Snapshot{{app(CallApp::zoom), browser}, {}, CallPage{CallApp::meet, u}}, std::nullopt}});
}

TEST(LinuxAppId, IdentitiesMapToTheIdsTheRulesKnow) {
    using K = IdentityKind;
    // The kind decides how an identity is read. An executable goes by the last part of its path. A
    // well-formed flatpak id without a mapping passes through unchanged, like
    // "org.gnome.Calculator", while an unknown program such as "bash" gives nothing. A desktop id
    // may come with or without ".desktop".
    struct Case {
        K kind;
        const char16_t *identity;
        std::optional<QString> id;
    } cases[] = {
        {K::executable, u"zoom", u"us.zoom.xos"_qs},
        {K::executable, u"/opt/google/chrome/chrome", u"com.google.Chrome"_qs},
        {K::executable, u"google-chrome", u"com.google.Chrome"_qs},
        {K::executable, u"firefox-esr", u"org.mozilla.firefox"_qs},
        {K::executable, u"slack", u"com.tinyspeck.slackmacgap"_qs},
        {K::executable, u"teams-for-linux", u"com.microsoft.teams2"_qs},
        {K::executable, u"brave", u"com.brave.Browser"_qs},
        {K::executable, u"vivaldi-bin", u"com.vivaldi.Vivaldi"_qs},
        {K::executable, u"msedge", u"com.microsoft.Edge"_qs},
        {K::executable, u"opera", u"com.opera.Opera"_qs},
        {K::executable, u"chromium", u"org.chromium.Chromium"_qs},
        {K::executable, u"epiphany", u"org.gnome.Epiphany"_qs},
        {K::executable, u"bash", std::nullopt},
        {K::executable, u"", std::nullopt},
        {K::wmClass, u"Google-chrome", u"com.google.Chrome"_qs},
        {K::wmClass, u"firefox-esr", u"org.mozilla.firefox"_qs},
        {K::wmClass, u"Navigator", std::nullopt},
        {K::flatpakId, u"us.zoom.Zoom", u"us.zoom.xos"_qs},
        {K::flatpakId, u"com.slack.Slack", u"com.tinyspeck.slackmacgap"_qs},
        {K::flatpakId, u"org.mozilla.firefox", u"org.mozilla.firefox"_qs},
        {K::flatpakId, u"org.gnome.Calculator", u"org.gnome.Calculator"_qs},
        {K::flatpakId, u"not a/flatpak", std::nullopt},
        {K::pulseAppId, u"us.zoom.xos", u"us.zoom.xos"_qs},
        {K::pulseAppId, u"Firefox", u"org.mozilla.firefox"_qs},
        {K::pulseAppId, u"Some Player", std::nullopt},
        {K::desktopId, u"google-chrome.desktop", u"com.google.Chrome"_qs},
        {K::desktopId, u"firefox_firefox", u"org.mozilla.firefox"_qs},
        {K::desktopId, u"org.gnome.Epiphany.desktop", u"org.gnome.Epiphany"_qs},
        {K::desktopId, u"us.zoom.Zoom", u"us.zoom.xos"_qs},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(linuxAppId(c.kind, QString::fromUtf16(c.identity)), c.id)
            << QString::fromUtf16(c.identity).toStdString();
    }
}

TEST(LinuxAppId, EveryMappedCallAppOrBrowserIsRecognisedByTheRules) {
    // A program needs an entry on both sides, or calls in it go unseen. For example "msedge"
    // becomes "com.microsoft.Edge", which is shorter than "com.microsoft.edgemac" and cannot match
    // on that prefix.
    const char16_t *programs[] = {u"zoom",   u"google-chrome",   u"chromium", u"firefox",
                                  u"slack",  u"teams-for-linux", u"brave",    u"vivaldi-bin",
                                  u"msedge", u"opera",           u"epiphany", u"ciscocollabhost"};
    for (const char16_t *p : programs) {
        const auto id = linuxAppId(IdentityKind::executable, QString::fromUtf16(p));
        // Stops before *id would read an empty optional.
        ASSERT_TRUE(id) << QString::fromUtf16(p).toStdString();
        EXPECT_TRUE(audioOwner(*id)) << id->toStdString();
    }
}
