/*
 * Pins down the small value helpers that other code builds on: dates, JSON reading and writing,
 * URL and text handling, number conversion and speaker turns. The tests are independent of each
 * other and mostly table-driven, feeding borderline input to a helper and comparing the exact
 * result. Refusal shows up in two ways: a function returns an empty optional, or a json::Reader
 * carries on and reports through ok() afterwards. The Turn tests come last and rest on the JSON
 * helpers tested before them.
 */
#include "core/base/Checked.h"
#include "core/base/Date.h"
#include "core/base/Json.h"
#include "core/base/Text.h"
#include "core/base/Url.h"
#include "core/sound/Turn.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <functional>
#include <limits>

using namespace kalto;

TEST(Date, SecondsAndDifferences) {
    // The fractions .5 and 2.25 are exact in binary, so these comparisons can demand equality
    // without a tolerance.
    const Date d = Date::fromSeconds(1700000000.5);
    EXPECT_EQ(d.ms, 1700000000500.0);
    EXPECT_EQ(d.seconds(), 1700000000.5);
    EXPECT_EQ(d.addingSeconds(2.25).secondsSince(d), 2.25);
    EXPECT_LT(Date{1.0}, Date{1.5});
    const Date now = Date::now();
    EXPECT_GT(now.ms, 1.7e12);
}

TEST(Date, FractionalMillisecondsSurviveJson) {
    // Each value must come back bit for bit, which takes up to 17 significant digits in the text;
    // a writer that rounds to whole milliseconds or to 15 digits would fail on the first one.
    const double values[] = {1734400000123.4567, 0.1, -12.75, 8.64e15, 1e-300, 1734400000123.0};
    for (double v : values) {
        QJsonObject o{{QStringLiteral("at"), v}};
        const auto bytes = json::encode(o);
        ASSERT_TRUE(bytes);
        auto back = json::parseObject(*bytes);
        ASSERT_TRUE(back);
        json::Reader r(*back);
        EXPECT_EQ(r.number(u"at"), v) << bytes->constData();
    }
}

TEST(Json, RequiredAndOptionalMembers) {
    const auto o = json::parseObject(R"({"s":"x","n":2.5,"b":true,"nul":null,"o":{},"a":[1]})");
    ASSERT_TRUE(o);
    {
        // One reader serves the whole run of reads, so the ok() at the end also shows that the
        // null and the absent optional members did not count as errors.
        json::Reader r(*o);
        EXPECT_EQ(r.string(u"s"), u"x");
        EXPECT_EQ(r.number(u"n"), 2.5);
        EXPECT_TRUE(r.boolean(u"b"));
        EXPECT_TRUE(r.object(u"o").isEmpty());
        EXPECT_EQ(r.array(u"a").size(), 1);
        EXPECT_FALSE(r.optionalString(u"nul"));     // null counts as absent
        EXPECT_FALSE(r.optionalNumber(u"missing")); // absent
        EXPECT_TRUE(r.ok());
    }
    struct Case {
        const char *what;
        std::function<void(json::Reader &)> read;
    };
    const Case failing[] = {
        {"required missing", [](json::Reader &r) { r.string(u"missing"); }},
        {"required null", [](json::Reader &r) { r.number(u"nul"); }},
        {"string as number", [](json::Reader &r) { r.number(u"s"); }},
        {"number as string", [](json::Reader &r) { r.string(u"n"); }},
        {"optional of wrong type", [](json::Reader &r) { r.optionalBoolean(u"n"); }},
        {"array as object", [](json::Reader &r) { r.optionalObject(u"a"); }},
        {"date out of range", [](json::Reader &r) { r.date(u"big"); }},
    };
    // The added number is valid JSON and is 1000 above 8.64e15, so only the range check in date()
    // can refuse it. The other rows read the same object and are not affected by the extra member.
    auto big = *o;
    big.insert(QStringLiteral("big"), 8.64e15 + 1e3);
    for (const auto &c : failing) {
        // A new reader for each row keeps an earlier failure from deciding this row's ok().
        json::Reader r(big);
        c.read(r);
        EXPECT_FALSE(r.ok()) << c.what;
    }
}

TEST(Json, DocumentsMustHaveTheRightShape) {
    EXPECT_FALSE(json::parseObject("[1]"));
    EXPECT_FALSE(json::parseObject("{\"a\":"));
    EXPECT_FALSE(json::parseObject(""));
    EXPECT_FALSE(json::parseArray("{}"));
    EXPECT_TRUE(json::parseArray("[]"));
}

TEST(Json, NonFiniteNumbersRefuseToEncode) {
    const double bad[] = {std::nan(""), std::numeric_limits<double>::infinity(),
                          -std::numeric_limits<double>::infinity()};
    for (double v : bad) {
        // The bad number sits in an object inside an array inside an object, so the check has to
        // go down through both container types. Qt's own writer would put null in its place and
        // lose the value silently.
        QJsonObject nested{{QStringLiteral("inner"), QJsonArray{1, QJsonObject{{QStringLiteral("x"), v}}}}};
        EXPECT_FALSE(json::encode(nested));
        EXPECT_FALSE(json::encode(QJsonArray{v}));
    }
    EXPECT_TRUE(json::encode(QJsonObject{{QStringLiteral("x"), 1e308}}));
}

// The comparison is case-sensitive and needs the colon right after the scheme: "https" alone and
// "httpsx:" both fail, and so does a leading space. A parsed QUrl would hide such differences,
// since it lower-cases the scheme.
TEST(Url, SchemeIsTestedOnTheRawText) {
    struct Case {
        const char *raw;
        const char *scheme;
        bool expected;
    } cases[] = {
        {"https://a.b/c", "https", true}, {"HTTPS://a.b/c", "https", false},
        {"http://a.b", "https", false},   {"https", "https", false},
        {"httpsx://a", "https", false},   {"file:///etc/passwd", "file", true},
        {" https://a", "https", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(url::hasScheme(QString::fromUtf8(c.raw), QString::fromUtf8(c.scheme)), c.expected) << c.raw;
}

// User info, port, path, query and fragment are cut away, while the brackets of an IPv6 address
// stay. Text without "//" has no host and gives an empty string, not an error.
TEST(Url, RawHostKeepsLetterCase) {
    struct Case {
        const char *raw;
        const char *host;
    } cases[] = {
        {"https://Meet.Google.com/abc", "Meet.Google.com"},
        {"https://user:pw@host.example:8443/x?y#z", "host.example"},
        {"http://[::1]:8080/cb", "[::1]"},
        {"https://host?q=1", "host"},
        {"mailto:someone@example.com", ""},
        {"no scheme", ""},
    };
    for (const auto &c : cases)
        EXPECT_EQ(url::rawHost(QString::fromUtf8(c.raw)), QString::fromUtf8(c.host)) << c.raw;
}

// Any run of slashes at the joint shrinks to one, while those inside either part stay. An empty
// base still gets the slash, so the result is "/x".
TEST(Url, JoinPathPutsExactlyOneSlash) {
    EXPECT_EQ(url::joinPath(u"https://a.b", u"recorder/me"), u"https://a.b/recorder/me");
    EXPECT_EQ(url::joinPath(u"https://a.b/", u"/recorder/me"), u"https://a.b/recorder/me");
    EXPECT_EQ(url::joinPath(u"https://a.b/api//", u"//x"), u"https://a.b/api/x");
    EXPECT_EQ(url::joinPath(u"", u"x"), u"/x");
}

TEST(Text, TrimBlanksOnlyRemovesSpacesAndTabs) {
    EXPECT_EQ(text::trimBlanks(u" \t a b \t "), u"a b");
    EXPECT_EQ(text::trimBlanks(u"a\n"), u"a\n");
    // A no-break space is not a blank here, and neither is the newline above, so general
    // whitespace trimming could not replace this function.
    EXPECT_EQ(text::trimBlanks(u"\u00a0a"), u"\u00a0a");
    EXPECT_EQ(text::trimBlanks(u"   "), u"");
}

TEST(Text, NumbersAreLocaleIndependent) {
    std::setlocale(LC_ALL, "de_DE.UTF-8"); // where installed, a comma locale must not matter
    EXPECT_EQ(text::numberText(0.1), u"0.1");
    EXPECT_EQ(text::numberText(12.0), u"12");
    EXPECT_EQ(text::numberText(-2.5), u"-2.5");
    EXPECT_FALSE(text::numberText(std::nan("")));
    // The whole text must be one finite number. A trailing space is refused rather than skipped,
    // and 1e999 is refused because it overflows a double.
    EXPECT_EQ(text::parseNumber(u"0.1"), 0.1);
    EXPECT_EQ(text::parseNumber(u"-3e2"), -300.0);
    EXPECT_FALSE(text::parseNumber(u"0,1"));
    EXPECT_FALSE(text::parseNumber(u"1 "));
    EXPECT_FALSE(text::parseNumber(u""));
    EXPECT_FALSE(text::parseNumber(u"nan"));
    EXPECT_FALSE(text::parseNumber(u"1e999"));
    // The second argument is the least number of digits and does not count the sign, so -5 with 3
    // gives "-005". Longer numbers are not cut.
    EXPECT_EQ(text::integerText(5, 2), u"05");
    EXPECT_EQ(text::integerText(-5, 3), u"-005");
    EXPECT_EQ(text::integerText(123, 2), u"123");
    // The locale belongs to the whole process, so it is put back for the tests that run after this
    // one.
    std::setlocale(LC_ALL, "C");
}

TEST(Checked, DoubleToIntegerHasNoUndefinedCases) {
    using L = std::numeric_limits<std::int64_t>;
    // The fraction is dropped toward zero, so -2.9 gives -2 and not -3.
    EXPECT_EQ(checkedInt(2.9), 2);
    EXPECT_EQ(checkedInt(-2.9), -2);
    EXPECT_FALSE(checkedInt(std::nan("")));
    EXPECT_FALSE(checkedInt(std::numeric_limits<double>::infinity()));
    EXPECT_FALSE(checkedInt(9.3e18));
    // The largest int64 is 2^63 - 1, but as a double it rounds up to 2^63. A check written as
    // value <= double(max) would therefore accept this number, and the conversion would be
    // undefined.
    EXPECT_FALSE(checkedInt(9223372036854775808.0)); // 2^63
    EXPECT_EQ(checkedInt(-9223372036854775808.0), L::min());
    // Doubles just below 2^63 are 1024 apart, so this is 2^63 - 1024.
    EXPECT_EQ(checkedInt(9223372036854774784.0), 9223372036854774784LL); // largest double below 2^63
    EXPECT_FALSE(checkedInt<int>(2147483648.0));
    EXPECT_EQ(checkedInt<int>(-2147483648.0), -2147483647 - 1);
    EXPECT_EQ(clampedInt(1e300), L::max());
    EXPECT_EQ(clampedInt(-1e300), L::min());
    // NaN has no nearest limit to clamp to, so the caller's second argument is returned instead.
    EXPECT_EQ(clampedInt(std::nan(""), std::int64_t{7}), 7);
    // Halves round away from zero on both sides.
    EXPECT_EQ(roundedInt(2.5), 3);
    EXPECT_EQ(roundedInt(-2.5), -3);
}

TEST(Turn, JsonRoundTripAndStrictReading) {
    const Turn t{1.5, 3.2, Side::guests};
    EXPECT_EQ(Turn::of(t.json()), t);
    EXPECT_EQ(t.json().value(u"who").toString(), u"guests");
    // These texts are all valid JSON objects, so the dereference below holds and the refusal comes
    // from Turn::of: a missing member, wrong letter case, a number as text, a null.
    const char *bad[] = {
        R"({"from":1,"to":2})",
        R"({"from":1,"to":2,"who":"Host"})",
        R"({"from":"1","to":2,"who":"host"})",
        R"({"from":1,"to":null,"who":"host"})",
    };
    for (const char *b : bad)
        EXPECT_FALSE(Turn::of(*json::parseObject(b))) << b;
    EXPECT_FALSE(Turn::of(QJsonValue(3)));
    const auto list =
        json::parseArray(R"([{"from":0,"to":1,"who":"host"},{"from":1,"to":2,"who":"guests"}])");
    ASSERT_TRUE(Turn::list(*list));
    EXPECT_EQ(Turn::list(*list)->size(), 2u);
    // One incomplete turn refuses the whole list; the valid turn before it is not returned alone.
    const auto broken = json::parseArray(R"([{"from":0,"to":1,"who":"host"},{"from":1}])");
    EXPECT_FALSE(Turn::list(*broken));
}

// A recording cut back to the length its file holds keeps only the turns within that length.
TEST(Turn, TurnsWithinALength) {
    // With a length of 11.3 the third turn is cut to end at 11.3, and the fourth, which starts
    // there, would be empty and is dropped. With 11.29 the end becomes 11.2, so the third turn
    // goes too.
    const std::vector<Turn> turns{{0.0, 4.0, Side::host},
                                  {2.5, 11.3, Side::guests},
                                  {11.2, 12.0, Side::host},
                                  {11.3, 14.0, Side::guests},
                                  {15.0, 16.0, Side::host}};
    const struct {
        double durationSec;
        std::vector<Turn> kept;
    } cases[] = {
        {20.0, turns},
        {11.3, {{0.0, 4.0, Side::host}, {2.5, 11.3, Side::guests}, {11.2, 11.3, Side::host}}},
        // The end falls on the tenth of a second at or before the length; 2.3 is not 2.2.
        {11.29, {{0.0, 4.0, Side::host}, {2.5, 11.2, Side::guests}}},
        {2.3, {{0.0, 2.3, Side::host}}},
        {0.0, {}},
        {std::nan(""), {}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Turn::within(turns, c.durationSec), c.kept) << c.durationSec;
}
