/*
 * Checks the text that announces the next meeting, as a short label for the menu bar and as a
 * phrase such as "in 10 min". Meetings are built by offset from one fixed instant, which is also
 * passed in as the current time, so no result depends on the clock. The bar cases pass their title
 * length in and cover the time window, trimming and cutting; the phrase cases also need
 * application settings, since their wording follows the language. The counting and cutting helpers
 * are tested on their own as well.
 */
#include "engine/system/Settings.h"
#include "engine/text/NextMeetingLabel.h"

#include "support/QtPrint.h"

#include <gtest/gtest.h>

#include <optional>

using namespace kalto;

namespace {

const Date now{1.7e12};

// Both offsets are in seconds from `now`, negative for the past. The end is not counted from the
// start: `meeting("Standup", 600, 1800)` lasts 1200 seconds, not 1800.
NextMeeting meeting(const QString &title, double startsInSec, double endsInSec = 3600.0) {
    NextMeeting m;
    m.title = title;
    m.start = now.addingSeconds(startsInSec);
    m.end = now.addingSeconds(endsInSec);
    return m;
}

// Counts as one character of the title length, so a title cut to 24 keeps at most 23 of its own.
const QString ellipsis = QString(QChar(0x2026));

} // namespace

// Pins the order as well as the values: a caller that tries the lengths in turn meets the longer
// title first.
TEST(NextMeetingLabel, TitleLengthsWidestFirst) {
    EXPECT_EQ(NextMeetingLabel::barTitleLengths.size(), 2u);
    EXPECT_EQ(NextMeetingLabel::barTitleLengths[0], 24);
    EXPECT_EQ(NextMeetingLabel::barTitleLengths[1], 12);
}

TEST(NextMeetingLabel, Bar) {
    struct Case {
        const char *name;
        NextMeeting meeting;
        int titleLength;
        // `nullopt` means no label at all, which is not equal to an empty string.
        std::optional<QString> expected;
    };
    // Both ends of the window are pinned. A start exactly 28800 s (8 × 3600) ahead still shows and
    // one a millisecond later does not, while an end equal to `now` already counts as over. Blanks
    // are removed after the cut too: "Weekly  service huddle" at 9 keeps the 8 characters "Weekly
    // ", then loses both blanks before the ellipsis.
    const Case cases[] = {
        {"title and time", meeting("Standup", 600, 1800), 24, "Standup · 10 min"},
        {"exactly 8 hours ahead", meeting("Standup", 28800, 30000), 24, "Standup · 8 h 00"},
        {"8 hours and 1 second ahead", meeting("Standup", 28801, 30000), 24, std::nullopt},
        {"8 hours ahead by a millisecond", meeting("Standup", 28800.001, 30000), 24, std::nullopt},
        {"started 10 minutes ago, not over", meeting("Standup", -600, 1200), 24, "Standup"},
        {"ends now", meeting("Standup", -600, 0), 24, std::nullopt},
        {"ended", meeting("Standup", -600, -1), 24, std::nullopt},
        {"title length 0: time alone", meeting("Standup", 45, 600), 0, "45 s"},
        {"negative title length: time alone", meeting("Standup", 45, 600), -3, "45 s"},
        {"title length 0 after the start: nothing", meeting("Standup", -1, 600), 0, std::nullopt},
        {"blank title: time alone", meeting("  \t ", 120, 600), 24, "2 min"},
        {"line breaks only: time alone", meeting("\n\r\n", 120, 600), 24, "2 min"},
        {"blank title after the start: nothing", meeting("   ", -5, 600), 24, std::nullopt},
        {"trimmed of blanks and line breaks", meeting("\n  Standup \t\n", 120, 600), 24, "Standup · 2 min"},
        {"exactly 24 characters: not cut", meeting("abcdefghijklmnopqrstuvwx", 120, 600), 24,
         "abcdefghijklmnopqrstuvwx · 2 min"},
        {"25 characters: cut to 23 and the ellipsis", meeting("abcdefghijklmnopqrstuvwxy", 120, 600), 24,
         "abcdefghijklmnopqrstuvw" + ellipsis + " · 2 min"},
        {"blanks ending the cut are removed", meeting("Weekly  service huddle", 120, 600), 9,
         "Weekly" + ellipsis + " · 2 min"},
        {"blank before the cut is removed", meeting("Roof-top unit site visit", 120, 600), 15,
         "Roof-top unit" + ellipsis + " · 2 min"},
        {"line break before the cut is kept", meeting("Roof-top\nunit site visit", 120, 600), 10,
         "Roof-top\n" + ellipsis + " · 2 min"},
        {"no-break space is a blank", meeting(QString("Roof-top") + QChar(0xA0) + "unit site", 120, 600), 10,
         "Roof-top" + ellipsis + " · 2 min"},
        {"title length 1: the ellipsis alone", meeting("Standup", 120, 600), 1, ellipsis + " · 2 min"},
        {"title length 1 with a one-character title", meeting("A", 120, 600), 1, "A · 2 min"},
        {"title length 2", meeting("Standup", 120, 600), 2, "S" + ellipsis + " · 2 min"},
        {"title alone when started", meeting("Standup with a very long name indeed", -60, 600), 12,
         "Standup wit" + ellipsis},
        // User-perceived characters: a family emoji and an accent built from a combining mark are
        // one character each, and a cut never splits them.
        {"emoji family counts as one", meeting("👩‍👩‍👧👩‍👩‍👧 Standup", 120, 600), 10,
         "👩‍👩‍👧👩‍👩‍👧 Standup · 2 min"},
        {"emoji family not split",
         meeting("👩‍👩‍👧👩‍👩‍👧👩‍👩‍👧 Standup", 120, 600), 3,
         "👩‍👩‍👧👩‍👩‍👧" + ellipsis + " · 2 min"},
        {"combining accent counts as one", meeting("Cafe\u0301 cafe\u0301", 120, 600), 10,
         "Cafe\u0301 cafe\u0301 · 2 min"},
        {"combining accent not split", meeting("Cafe\u0301 du matin", 120, 600), 5,
         "Cafe\u0301" + ellipsis + " · 2 min"},
        {"flag not split", meeting("🇫🇷🇨🇦 team", 120, 600), 2, "🇫🇷" + ellipsis + " · 2 min"},
    };
    for (const Case &c : cases) {
        // All rows share one expectation, so the name is what tells a failing row apart.
        SCOPED_TRACE(c.name);
        EXPECT_EQ(NextMeetingLabel::bar(c.meeting, now, c.titleLength), c.expected);
    }
}

TEST(NextMeetingLabel, LongTitleWithBlanksAround) {
    // A title of 44 characters with two blanks before and after it: the blanks go first, then the
    // title is cut to its first 23 characters and the ellipsis.
    const QString title44 = "Heat pump quote walkthrough and site plannin";
    // The lengths 44 and 43 below sit on either side of this count, so the test stops here if it
    // is wrong.
    ASSERT_EQ(NextMeetingLabel::characterCount(title44), 44);
    const NextMeeting m = meeting("  " + title44 + "  ", 300, 900);
    EXPECT_EQ(NextMeetingLabel::bar(m, now, 24), "Heat pump quote walkthr" + ellipsis + " · 5 min");
    // When the cut ends in a blank, that blank is removed: "Heat pump quote " gives "Heat pump quote…".
    EXPECT_EQ(NextMeetingLabel::bar(m, now, 17), "Heat pump quote" + ellipsis + " · 5 min");
    // Fits whole only because the four outer blanks are not counted; with them the text has 48
    // characters.
    EXPECT_EQ(NextMeetingLabel::bar(m, now, 44), title44 + " · 5 min");
    // One short of fitting: 42 characters and the ellipsis make 43. `left` counts UTF-16 units,
    // which equal characters here because the title is plain ASCII.
    EXPECT_EQ(NextMeetingLabel::bar(m, now, 43), title44.left(42) + ellipsis + " · 5 min");
}

TEST(NextMeetingLabel, CharacterCountAndFirstCharacters) {
    EXPECT_EQ(NextMeetingLabel::characterCount(""), 0);
    EXPECT_EQ(NextMeetingLabel::characterCount("👩‍👩‍👧"), 1);
    EXPECT_EQ(NextMeetingLabel::characterCount("e\u0301"), 1);
    // A carriage return with its line feed is a single user-perceived character, though two code
    // units.
    EXPECT_EQ(NextMeetingLabel::characterCount("\r\n"), 1);
    EXPECT_EQ(NextMeetingLabel::firstCharacters("👩‍👩‍👧x", 1), "👩‍👩‍👧");
    EXPECT_EQ(NextMeetingLabel::firstCharacters("abc", 0), "");
    // Asking for more than there is returns the whole text, without padding.
    EXPECT_EQ(NextMeetingLabel::firstCharacters("abc", 5), "abc");
}

TEST(NextMeetingLabel, When) {
    MemorySettings settings;
    // Keeps a pointer to the local `settings`, so it must be reset before this test returns.
    Settings::setApp(&settings);
    settings.setLanguage("en");
    EXPECT_EQ(NextMeetingLabel::when(meeting("Standup", 600), now), "in 10 min");
    // A fraction of a second rounds up, so a meeting still ahead never reads as 0 s.
    EXPECT_EQ(NextMeetingLabel::when(meeting("Standup", 0.5), now), "in 1 s");
    EXPECT_EQ(NextMeetingLabel::when(meeting("Standup", 0), now), "started");
    EXPECT_EQ(NextMeetingLabel::when(meeting("Standup", -600), now), "started");
    // Far ahead still gets a countdown: only the menu-bar label stops at 8 hours.
    EXPECT_EQ(NextMeetingLabel::when(meeting("Standup", 36000, 40000), now), "in 10 h 00");
    // The change applies to the next call, without registering the settings again.
    settings.setLanguage("fr");
    EXPECT_EQ(NextMeetingLabel::when(meeting("Standup", 600), now), "dans 10 min");
    EXPECT_EQ(NextMeetingLabel::when(meeting("Standup", -600), now), "commencée");
    // Later tests in the same process would otherwise reach a destroyed object.
    Settings::setApp(nullptr);
}
