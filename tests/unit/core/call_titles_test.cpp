/*
 * Exercises the helpers that title a call, tell generic titles from real ones, and recognise Kalto
 * pages, screen sharing and browser bars. Most tests walk a table and print the failing input,
 * since a mismatch inside the loop would not show its row. The title rules lean on each other: the
 * impromptu title that callTitle gives must itself count as a recorder name, so that renamed can
 * later replace it with the service's title or another language's impromptu title.
 */
#include "core/calls/CallTitles.h"

#include <gtest/gtest.h>

using namespace kalto;

namespace {

NextMeeting meeting() {
    NextMeeting m;
    m.title = QStringLiteral("Quarterly review");
    m.start = Date{1710000000000.0};
    m.end = m.start.addingSeconds(3600);
    m.link = QUrl(QStringLiteral("https://meet.google.com/abc-defg-hij"));
    return m;
}

// A null meetingId skips begun, so the recording carries no id by which a service title could be
// looked up.
Recording recording(const char *title, const char *meetingId) {
    Recording r = Recording::make(QStringLiteral("ID"), QString::fromUtf8(title), CallApp::zoom, Date{1.0},
                                  std::nullopt);
    if (meetingId)
        r.begun = Begun{QString::fromUtf8(meetingId), QStringLiteral("u"), Date{2.0}};
    return r;
}

Call callOf(AudioOwner owner) {
    Call c;
    // A browser owner stands for no single call application, so meet is filled in; an application
    // owner brings its own app.
    c.app = owner.isBrowser() ? CallApp::meet : owner.app;
    c.owner = owner;
    return c;
}

} // namespace

TEST(CallTitle, MeetingTitleOrImpromptu) {
    const NextMeeting m = meeting();
    const std::optional<QUrl> link = m.link;
    // The link equals the meeting's own, so its title is taken even ten hours before the start.
    EXPECT_EQ(callTitle(m.start.addingSeconds(-36000), link, m, u"en"), u"Quarterly review");
    // Without a link the clock decides: 300 seconds before the start still counts as this meeting,
    // 36000 seconds before does not.
    EXPECT_EQ(callTitle(m.start.addingSeconds(-300), std::nullopt, m, u"en"), u"Quarterly review");
    EXPECT_EQ(callTitle(m.start.addingSeconds(-36000), std::nullopt, m, u"en"), u"Impromptu call");
    // French needs exactly "fr"; "FR", "fr-CA" and an empty locale fall back to English.
    struct Case {
        const char *locale;
        const char *title;
    } cases[] = {{"fr", "Appel impromptu"},   {"FR", "Impromptu call"}, {"fr-CA", "Impromptu call"},
                 {"fr_FR", "Impromptu call"}, {"en", "Impromptu call"}, {"", "Impromptu call"}};
    for (const auto &c : cases)
        EXPECT_EQ(callTitle(Date{0}, std::nullopt, std::nullopt, QString::fromUtf8(c.locale)),
                  QString::fromUtf8(c.title))
            << c.locale;
}

TEST(CallTitle, RecorderNames) {
    // The whole title must match a known form, in any case. Spaces and tabs at the ends are
    // dropped, but a newline or no-break space stays and spoils the match, as does a doubled space
    // inside. Pairings matter too: "Slack huddle" passes, "slack call" does not.
    struct Case {
        const char *title;
        bool generic;
    } cases[] = {
        {"call", true},
        {"CALL", true},
        {"Call", true},
        {"  zoom call\t", true},
        {"Zoom call", true},
        {"Google Meet call", true},
        {"teams call", true},
        {"WEBEX CALL", true},
        {"FaceTime call", true},
        {"whereby call", true},
        {"Slack huddle", true},
        {"huddle slack", true},
        {"appel", true},
        {"Appel Teams", true},
        {"appel google meet", true},
        {"Impromptu call", true},
        {"appel impromptu", true},
        {"Zoom call with Ann", false},
        {"teams", false},
        {"huddle", false},
        {"slack call", false},
        {"zoom  call", false},
        {"appel  zoom", false},
        {"appelzoom", false},
        {"call\n", false},
        {"\ncall", false},
        {"zoom call\n", false},
        {"\u00a0call", false},
        {"", false},
        {"Weekly sync", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isRecorderName(QString::fromUtf8(c.title)), c.generic) << '"' << c.title << '"';
}

TEST(CallTitle, RenamedTakesServiceTitlesAndRelabelsGenericNames) {
    const std::vector<Recording> list = {
        recording("Impromptu call", "m1"),  // no service title: relabelled in French
        recording("Zoom call", nullptr),    // never registered: never comes back
        recording("Board meeting", "m2"),   // the service renamed it
        recording("Same", "m3"),            // the service gives the same title
        recording("Appel impromptu", "m4"), // already in the account's language
        recording("Custom title", "m5"),    // no service title, not generic
        recording("zoom call", "m6"),       // generic, to the impromptu title
    };
    const std::map<QString, QString> titles = {
        {"m2", "Board meeting (Q3)"}, {"m3", "Same"}, {"zzz", "Unused"}};
    // Only recordings whose title really changes come back, in list order. m4 is generic like m1
    // and m6, but its new title would equal the old one.
    const auto changed = renamed(list, titles, u"fr");
    // Stops the test here, because the indexing below would read past the end of a shorter result.
    ASSERT_EQ(changed.size(), 3u);
    EXPECT_EQ(changed[0].title, u"Appel impromptu");
    EXPECT_EQ(changed[0].begun->meetingId, u"m1");
    EXPECT_EQ(changed[1].title, u"Board meeting (Q3)");
    EXPECT_EQ(changed[2].title, u"Appel impromptu");
    EXPECT_EQ(changed[2].begun->meetingId, u"m6");
    Recording expected = list[2];
    expected.title = QStringLiteral("Board meeting (Q3)");
    EXPECT_EQ(changed[1], expected); // nothing but the title changes

    // With no service titles, m2, m3 and m5 keep their names because these are not generic, and m1
    // already reads "Impromptu call".
    const auto english = renamed(list, {}, u"en");
    ASSERT_EQ(english.size(), 2u);
    EXPECT_EQ(english[0].title, u"Impromptu call"); // "Appel impromptu" of m4
    EXPECT_EQ(english[0].begun->meetingId, u"m4");
    EXPECT_EQ(english[1].title, u"Impromptu call");
    EXPECT_TRUE(renamed({recording("Impromptu call", "m1")}, {}, u"en").empty());
    EXPECT_TRUE(renamed({recording("Zoom call", nullptr)}, {{"m1", "x"}}, u"fr").empty());
}

TEST(CallTitle, KaltoPages) {
    const std::set<QString> crm = {QStringLiteral("crm.acme.com")};
    // An address counts when its host contains "kalto", or equals an entry of crm as a whole, both
    // in any case. The port is ignored, so crm.acme.com:8443 matches, while the parent acme.com
    // does not. The word in a mail address or a file path does not count.
    struct Case {
        const char *address;
        bool own;
    } cases[] = {
        {"https://kalto.app/meetings", true},
        {"https://app.KALTO.io/x", true},
        {"https://mykaltoapp.com", true},
        {" \thttps://kalto.app\t ", true},
        {"https://CRM.Acme.com/deal/1", true},
        {"https://crm.acme.com:8443/deal/1", true},
        {"https://acme.com", false},
        {"https://crm.acme.com.evil.net", false},
        {"https://kal.to", false},
        {"not a url", false},
        {"mailto:kalto@example.com", false},
        {"file:///home/kalto/x", false},
        {"https://exa mple.com", false},
        {"", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isKaltoPage(QString::fromUtf8(c.address), crm), c.own) << c.address;
}

TEST(CallTitle, SharingWordsAreTheFourteenPhrases) {
    // The size and the indexes below fix the order of the list, so adding or moving a phrase means
    // changing them too.
    EXPECT_EQ(sharingWords.size(), 14u);
    EXPECT_EQ(sharingWords[9], std::u16string_view(u"partage votre \u00e9cran"));
    EXPECT_EQ(sharingWords[10], std::u16string_view(u"partage une fen\u00eatre"));
    EXPECT_EQ(sharingWords[13], std::u16string_view(u"partage de l'\u00e9cran"));
    // Window titles match in any case, as "PARTAGE VOTRE ÉCRAN" does in the next test, so the
    // stored phrases have to be lower case already.
    for (auto w : sharingWords)
        EXPECT_EQ(QString::fromStdU16String(std::u16string(w)),
                  QString::fromStdU16String(std::u16string(w)).toLower());
}

TEST(CallTitle, PresentingOnlyInTheCallsOwnApplication) {
    const AudioOwner zoom = AudioOwner::ofApp(CallApp::zoom);
    const AudioOwner teams = AudioOwner::ofApp(CallApp::teams);
    const AudioOwner browser = AudioOwner::browser();
    // One window is enough if its owner equals the call's and its title contains a phrase.
    // AudioOwner::browser() does not say which browser, so a banner in one counts for a call in
    // another. Apart from case, characters must be the same: U+2019 is not the straight
    // apostrophe, and e plus U+0301 is not U+00E9.
    struct Case {
        const char *what;
        std::vector<OnScreenWindow> windows;
        AudioOwner callOwner;
        bool presenting;
    } cases[] = {
        {"zoom share toolbar", {{zoom, "Zoom Share Toolbar"}}, zoom, true},
        {"banner in another app", {{teams, "Ann is sharing your screen"}}, zoom, false},
        {"browser banner in an app call", {{browser, "meet.google.com is sharing a window"}}, zoom, false},
        {"any browser for a browser call", {{browser, "Meet - x is sharing this tab"}}, browser, true},
        {"app window for a browser call", {{zoom, "Screen sharing"}}, browser, false},
        {"window without owner", {{std::nullopt, "screen sharing"}}, zoom, false},
        {"French with accents", {{teams, "Marie PARTAGE VOTRE \u00c9CRAN"}}, teams, true},
        {"French apostrophe", {{teams, "Barre de partage d'\u00e9cran"}}, teams, true},
        {"typographic apostrophe", {{teams, "Barre de partage d\u2019\u00e9cran"}}, teams, false},
        {"decomposed accent", {{teams, "partage votre e\u0301cran"}}, teams, false},
        {"phrase anywhere", {{zoom, "x"}, {zoom, "Meeting - screen sharing - 3"}}, zoom, true},
        {"nothing", {{zoom, "Zoom Meeting"}}, zoom, false},
        {"no windows", {}, zoom, false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(isPresenting(c.windows, callOf(c.callOwner)), c.presenting) << c.what;
}

TEST(CallTitle, BrowserBarHeight) {
    // Chromium-based ids give 80, or 0 in full screen, and a longer id such as the canary one
    // still matches. Safari and Firefox are browsers too, yet give 0 like an unrelated or empty
    // id.
    struct Case {
        const char *id;
        bool fullScreen;
        double height;
    } cases[] = {
        {"com.google.Chrome", false, 80.0},
        {"com.google.Chrome", true, 0.0},
        {"com.google.Chrome.canary", false, 80.0},
        {"com.brave.Browser", false, 80.0},
        {"com.microsoft.edgemac", false, 80.0},
        {"com.operasoftware.Opera", false, 80.0},
        {"com.vivaldi.Vivaldi", false, 80.0},
        {"org.chromium.Chromium", false, 80.0},
        {"com.microsoft.Edge", false, 80.0},
        {"com.opera.Opera", false, 80.0},
        {"org.chromium.Chromium", true, 0.0},
        {"com.apple.Safari", false, 0.0},
        {"org.mozilla.firefox", false, 0.0},
        {"company.thebrowser.Browser", false, 0.0},
        {"com.kagi.kagimacOS", false, 0.0},
        {"us.zoom.xos", false, 0.0},
        {"", false, 0.0},
    };
    for (const auto &c : cases)
        EXPECT_EQ(browserBarHeight(QString::fromUtf8(c.id), c.fullScreen), c.height) << c.id << c.fullScreen;
}
