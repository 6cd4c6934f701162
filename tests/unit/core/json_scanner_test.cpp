/*
 * Checks json::Scanner by setting its answers beside those of QJsonDocument, which serves as the
 * reference. One half runs whole documents through both and compares first whether they were
 * accepted and then the values read. The other half covers the typed paths, s.turns() and
 * Recording::of on raw bytes, and compares them with the same types built from a parsed QJsonArray
 * or QJsonObject. A change to the scanner therefore has to keep both the set of accepted texts and
 * the meaning of duplicates and nulls.
 */
#include "core/base/JsonScanner.h"
#include "core/recordings/Recording.h"

#include <gtest/gtest.h>

#include <QJsonDocument>

using namespace kalto;

namespace {

// The scanner's reading of a whole document, as a QJsonDocument for comparison.
std::optional<QJsonValue> scan(const QByteArray &bytes) {
    json::Scanner s(bytes);
    auto v = s.value();
    // A value alone is not enough: in "[1] x" the first array reads well, and only atEnd() tells
    // that text is left over. White space after the value must not count as left over, since " [ 1
    // , 2 ] " is in the list.
    if (!v || !s.ok() || !s.atEnd())
        return std::nullopt;
    return v;
}

std::optional<QJsonValue> qt(const QByteArray &bytes) {
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &error);
    // Failure becomes nullopt, the same form scan() gives, so both sides can be compared through
    // has_value().
    if (error.error != QJsonParseError::NoError || doc.isNull())
        return std::nullopt;
    return doc.isObject() ? QJsonValue(doc.object()) : QJsonValue(doc.array());
}

} // namespace

TEST(JsonScanner, AcceptsWhatQtAcceptsAndReadsTheSameValues) {
    // No expected result is stored here. QJsonDocument decides at run time, so a new text can be
    // added without working out its outcome. The texts are C strings and so cannot hold a zero
    // byte.
    const char *docs[] = {
        "{}",
        "[]",
        " [ 1 , 2 ] ",
        "{\"a\":1}",
        "[0, -0, 0.5, -12.75e2, 1E3, 1e-5, 9007199254740992, 1.5e300, 1.e5]",
        "[\"\", \"a\\\"b\", \"\\\\\\/\\b\\f\\n\\r\\t\", \"\\u00e9\\u20AC\", \"\\ud83d\\ude00\", "
        "\"caf\xc3\xa9\"]",
        "{\"a\":{\"b\":[true,false,null]}}",
        "{\"dup\":1,\"dup\":2}",
        "[1.7976931348623157e308, 5e-324]",
        "\t\r\n[\n]\n",
        // Not JSON:
        "",
        " ",
        "[",
        "]",
        "{",
        "[1,]",
        "[,1]",
        "{\"a\"}",
        "{\"a\":}",
        "{\"a\" 1}",
        "{a:1}",
        "{\"a\":1,}",
        "[01]",
        "[1.]",
        "[.5]",
        "[+1]",
        "[1e]",
        "[1e+]",
        "[-]",
        "[tru]",
        "[nul]",
        "[True]",
        "['a']",
        "[\"a]",
        "[\"\\u12\"]",
        "[\"\xff\"]",
        "[\"\xc0\xaf\"]",
        "[\"\xed\xa0\x80\"]",
        "[1e400]",
        "[-1e400]",
        "[1e-400]",
        "[1] [2]",
        "[1] x",
        "[NaN]",
        "[Infinity]",
        "[0x10]",
        // QJsonDocument's leniencies, kept: unknown escapes stand for their character, control
        // characters inside strings are taken as they are.
        "[\"\\x\\'\"]",
        "[\"a\x01\n\tb\"]",
        "[\"\\\xc3\xa9\"]",
    };
    for (const char *d : docs) {
        const QByteArray bytes(d);
        const auto mine = scan(bytes);
        const auto theirs = qt(bytes);
        EXPECT_EQ(mine.has_value(), theirs.has_value()) << d;
        // Needed before the comparison below: if only the scanner accepted the text, *theirs would
        // dereference an empty optional.
        if (mine.has_value() != theirs.has_value())
            continue;
        if (mine) {
            EXPECT_EQ(*mine, *theirs) << d;
        }
    }
}

// The pair of depths brackets the limit without fixing it: 100 levels must read and 100000 must be
// refused with a plain nullopt, not a stack overflow.
TEST(JsonScanner, DeepNestingFailsInsteadOfOverflowing) {
    const QByteArray deep = QByteArray(100000, '[') + QByteArray(100000, ']');
    EXPECT_FALSE(scan(deep));
    const QByteArray fine = QByteArray(100, '[') + QByteArray(100, ']');
    EXPECT_TRUE(scan(fine));
}

TEST(JsonScanner, ReadsTurnsStraightIntoValues) {
    struct Case {
        const char *doc;
        bool reads;
        size_t count;
    } cases[] = {
        {"[]", true, 0},
        {"[{\"from\":0,\"to\":1.5,\"who\":\"host\"},{\"who\":\"guests\",\"to\":3,\"from\":1.5}]", true, 2},
        {"[{\"from\":0,\"to\":1,\"who\":\"host\",\"extra\":{\"x\":[1,null]}}]", true, 1},
        {"[{\"fr\\u006fm\":0,\"to\":1,\"who\":\"h\\u006fst\"}]", true, 1},
        {"[{\"from\":0,\"to\":1}]", false, 0},
        {"[{\"from\":null,\"to\":1,\"who\":\"host\"}]", false, 0},
        {"[{\"from\":\"0\",\"to\":1,\"who\":\"host\"}]", false, 0},
        {"[{\"from\":0,\"to\":1,\"who\":\"Host\"}]", false, 0},
        {"[{\"from\":0,\"to\":1,\"who\":null}]", false, 0},
        {"[{\"from\":0,\"to\":1e999,\"who\":\"host\"}]", false, 0},
        {"[1]", false, 0},
        {"[{}]", false, 0},
        {"[{\"from\":0,\"to\":1,\"who\":\"host\"},]", false, 0},
        {"[{\"from\":0 \"to\":1,\"who\":\"host\"}]", false, 0},
    };
    for (const auto &c : cases) {
        const QByteArray bytes(c.doc);
        json::Scanner s(bytes);
        const auto turns = s.turns();
        ASSERT_EQ(turns.has_value(), c.reads) << c.doc;
        if (turns) {
            EXPECT_EQ(turns->size(), c.count) << c.doc;
        }
        // The general reader agrees.
        const auto array = QJsonDocument::fromJson(QByteArray(c.doc)).array();
        // Compared only for lists that read. A text QJsonDocument refuses yields an empty array,
        // and by the first case an empty array means zero turns, not a refusal.
        if (c.reads) {
            EXPECT_EQ(Turn::list(array), turns) << c.doc;
        }
    }
}

TEST(JsonScanner, TheTurnsMemberFollowsTheObjectRules) {
    // The object is left open after "updatedAt", and each tail supplies the turns member and the
    // closing brace, so the tail alone decides the outcome.
    const QByteArray head =
        R"({"id":"A","title":"t","app":"zoom","at":1,"durationSec":0,"status":"failed","updatedAt":2,)";
    // The last of two equal keys wins, even when it is worse: a good list followed by null is
    // refused, while null followed by [] reads with no turns. Leaving turns out is refused too.
    struct Case {
        const char *tail;
        bool reads;
        size_t turns;
    } cases[] = {
        {R"("turns":[{"from":0,"to":1,"who":"host"}]})", true, 1},
        {R"("turns":[],"turns":[{"from":0,"to":1,"who":"host"}]})", true, 1},
        {R"("turns":[{"from":0,"to":1,"who":"host"}],"turns":[]})", true, 0},
        {R"("turns":[{"from":0,"to":1,"who":"host"}],"turns":null})", false, 0},
        {R"("turns":null,"turns":[]})", true, 0},
        {R"("turns":"[]"})", false, 0},
        {R"("turns":[{"from":0,"to":1,"who":"host"}]} x)", false, 0},
        {R"("turns":[{"from":0,"to":1,"who":"host"}])", false, 0},
        {R"("other":[1,2,3]})", false, 0},
    };
    for (const auto &c : cases) {
        const QByteArray bytes = head + c.tail;
        const auto r = Recording::of(bytes);
        ASSERT_EQ(r.has_value(), c.reads) << c.tail;
        // QJsonDocument's reading of the same bytes gives the same answer.
        const auto object = qt(bytes);
        // Recording::of is called here on a QJsonObject and above on bytes; both must give equal
        // recordings, or both nothing.
        EXPECT_EQ(object ? Recording::of(object->toObject()) : std::nullopt, r) << c.tail;
        if (r) {
            EXPECT_EQ(r->turns.size(), c.turns) << c.tail;
        }
    }
}
