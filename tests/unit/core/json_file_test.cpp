/*
 * Holds the readers of JSON files to one strict standard and checks what they return. The main
 * test multiplies a list of readers by a list of altered files, so that in-memory parsing, reading
 * by path, the recording store and the widget snapshot must agree on what is readable. Further
 * tests compare the direct reading of turns with the general one, and cover missing files,
 * changing file sizes and the size limit. Readers that need a file write the bytes into a
 * temporary folder first.
 */
#include "core/base/JsonFile.h"
#include "core/meetings/WidgetSnapshot.h"
#include "core/recordings/RecordingStore.h"

#include <gtest/gtest.h>

#include "support/TestFiles.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <cmath>
#include <functional>

using namespace kalto;
using testkit::writeFile;

namespace {

// Makes the record whose encoded form is the valid base file for the recording readers. Its id R1
// goes with the name R1.json under which the store readers write it.
Recording record() {
    Recording r = Recording::make(QStringLiteral("R1"), QStringLiteral("Demo"), CallApp::zoom,
                                  Date{1734400000123.5}, QUrl(QStringLiteral("https://zoom.us/j/1")));
    r.durationSec = 12.5;
    r.turns = {Turn{0, 1.5, Side::host}, Turn{1.5, 3, Side::guests}};
    r.status = Recording::Status::failed;
    return r;
}

WidgetSnapshot snapshot() {
    WidgetSnapshot s;
    s.language = QStringLiteral("en");
    s.ready = true;
    s.week = {1, 0, 2, 0, 0, 0, 5};
    s.updatedAt = Date{1710000000999.75};
    return s;
}

// One of the app's readers of JSON files on disk: the file it reads as the app writes it, one of that
// file's members, and whether it can read given bytes (through a file of its own where it reads files).
struct DiskReader {
    const char *name;
    QByteArray valid;
    // Must be a top-level member of valid, since the duplicate cases add a second one of the same
    // name. It also needs a first character whose code takes two hexadecimal digits, as the
    // escaped duplicate is built from it.
    const char *member;
    std::function<bool(const QByteArray &)> reads;
};

// Builds the list of readers around one shared folder, which must exist for as long as they are
// called. The lambdas capture the folder and atPath by value, so they stay valid after this
// function returns.
std::vector<DiskReader> diskReaders(const QString &folder) {
    const QByteArray recordFile = *record().encoded();
    const QByteArray widgetFile = *snapshot().encoded();
    // Replaces whatever an earlier case left under that name, so each read sees only its own
    // bytes.
    auto atPath = [folder](const QString &name, const QByteArray &bytes) {
        const QString path = folder + u'/' + name;
        writeFile(path, bytes);
        return path;
    };
    return {
        {"json::readFile", recordFile, "title",
         [](const QByteArray &b) { return json::readFile(b).has_value(); }},
        {"json::readFileAt", recordFile, "title",
         [=](const QByteArray &b) {
             return json::readFileAt(atPath(QStringLiteral("any.json"), b)).has_value();
         }},
        {"Recording::of", recordFile, "title",
         [](const QByteArray &b) { return Recording::of(b).has_value(); }},
        {"RecordingStore::get", recordFile, "title",
         [=](const QByteArray &b) {
             atPath(QStringLiteral("R1.json"), b);
             // A new store for each call means that no store object carries over what it read in
             // the previous case.
             return RecordingStore(folder).get(QStringLiteral("R1")).has_value();
         }},
        {"RecordingStore::all", recordFile, "title",
         [=](const QByteArray &b) {
             atPath(QStringLiteral("R1.json"), b);
             // An unreadable file shows as a count of 0. The any.json in the same folder was last
             // written by the json::readFileAt reader with the final case, 100000 levels, which is
             // refused, so R1.json is the only file that can count. A readable case at the end of
             // the table would leave a second valid record there.
             return RecordingStore(folder).all().size() == 1;
         }},
        {"WidgetSnapshot::of", widgetFile, "language",
         [](const QByteArray &b) { return WidgetSnapshot::of(b).has_value(); }},
        {"WidgetSnapshot::read", widgetFile, "language",
         [=](const QByteArray &b) {
             atPath(WidgetSnapshot::fileName, b);
             return WidgetSnapshot::read(folder).has_value();
         }},
    };
}

// The file with `member` added first.
QByteArray withFirst(const QByteArray &file, const QByteArray &member) {
    // mid(1) drops the opening brace, so {"id":1} with "x":2 becomes {"x":2,"id":1}. The file must
    // start with the brace, with no space before it, and have a member already, or the added comma
    // would itself make it invalid.
    return "{" + member + "," + file.mid(1);
}

QByteArray nested(int levels) {
    // Two levels give [[]]. The object around the value adds one more, so nested(63) tests a depth
    // of 64.
    return QByteArray(levels, '[') + QByteArray(levels, ']');
}

} // namespace

// What a JSON file on disk must be to be readable, the same for every reader of one.
TEST(JsonFile, EveryDiskReaderAcceptsTheSameFiles) {
    // A case turns a reader's valid file into the bytes to try; readable is the answer expected
    // from each reader alike.
    struct Case {
        const char *what;
        std::function<QByteArray(const QByteArray &file, const QByteArray &member)> make;
        bool readable;
    };
    // Returns a maker that puts the value under a member the readers do not know. The value is
    // captured by copy because the makers run later, long after the argument is gone. A refusal
    // then comes from the JSON rules and not from the meaning of a known member.
    auto extra = [](const QByteArray &value) {
        return [value](const QByteArray &file, const QByteArray &) {
            return withFirst(file, "\"extra\":" + value);
        };
    };
    // Numbers are treated unevenly on purpose: 1e400 has no finite double and is refused, while
    // 1e-400 merely becomes 0 and is accepted, as is an integer of 30 digits that loses precision.
    // The depth limit lies between the 64 and 65 level rows, and the row of 100000 levels shows
    // that it takes hold before deep input can exhaust a recursive parser's stack.
    const Case cases[] = {
        // Valid files, with members the readers ignore.
        {"as the app writes it", [](const QByteArray &f, const QByteArray &) { return f; }, true},
        {"spaced out", [](const QByteArray &f, const QByteArray &) { return " \n\t\r" + f + "\r\n\t "; },
         true},
        {"nested values", extra(R"({"a":[1,-0,1E+2,2.5e-3,true,false,null,{"b":{}}],"c":[]})"), true},
        {"escapes and characters", extra(R"(["\"\\\/\b\f\n\r\t", "\u00e9\u20AC\ud83d\ude00", "caf\u00e9"])"),
         true},
        {"raw UTF-8", extra("\"caf\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80\""), true},
        {"escaped NUL", extra(R"("a\u0000b")"), true},
        {"long integer", extra("123456789012345678901234567890"), true},
        {"largest double", extra("1.7976931348623157e308"), true},
        {"too small for a double", extra("1e-400"), true},
        {"64 levels", extra(nested(63)), true},
        // Truncated, or more than one object.
        {"empty", [](const QByteArray &, const QByteArray &) { return QByteArray(); }, false},
        {"blank", [](const QByteArray &, const QByteArray &) { return QByteArray(" \n"); }, false},
        {"cut in half", [](const QByteArray &f, const QByteArray &) { return f.left(f.size() / 2); }, false},
        {"last brace missing", [](const QByteArray &f, const QByteArray &) { return f.chopped(1); }, false},
        {"trailing text", [](const QByteArray &f, const QByteArray &) { return f + " x"; }, false},
        {"second object", [](const QByteArray &f, const QByteArray &) { return f + "{}"; }, false},
        {"trailing NUL", [](const QByteArray &f, const QByteArray &) { return f + QByteArray(1, '\0'); },
         false},
        {"extra brace", [](const QByteArray &f, const QByteArray &) { return f + "}"; }, false},
        {"an array", [](const QByteArray &f, const QByteArray &) { return "[" + f + "]"; }, false},
        {"byte-order mark", [](const QByteArray &f, const QByteArray &) { return "\xef\xbb\xbf" + f; },
         false},
        // Duplicate members.
        {"duplicate member",
         [](const QByteArray &f, const QByteArray &m) { return withFirst(f, "\"" + m + "\":\"again\""); },
         false},
        {"duplicate written with an escape",
         [](const QByteArray &f, const QByteArray &m) {
             return withFirst(f, "\"\\u00" + QByteArray::number(m.at(0), 16) + m.mid(1) + "\":\"again\"");
         },
         false},
        {"duplicate in a nested object", extra(R"({"a":1,"b":{"c":1,"c":2}})"), false},
        // Invalid UTF-8.
        {"invalid byte", extra("\"\xff\""), false},
        {"overlong form", extra("\"\xc0\xaf\""), false},
        {"encoded surrogate", extra("\"\xed\xa0\x80\""), false},
        {"cut sequence", extra("\"\xe2\x82\""), false},
        {"invalid byte in a name",
         [](const QByteArray &f, const QByteArray &) { return withFirst(f, "\"\xfe\":1"); }, false},
        // Numbers: huge ones and those only lenient readers take.
        {"huge number", extra("1e400"), false},
        {"huge negative number", extra("-1e400"), false},
        {"no digit before the point", extra(".5"), false},
        {"no digit after the point", extra("1."), false},
        {"leading zero", extra("01"), false},
        {"plus sign", extra("+1"), false},
        {"NaN", extra("NaN"), false},
        {"Infinity", extra("Infinity"), false},
        {"hexadecimal", extra("0x10"), false},
        // Strings and grammar.
        {"unknown escape", extra(R"("\x")"), false},
        {"lone surrogate escape", extra(R"("\ud800")"), false},
        {"raw tab in a string", extra("\"a\tb\""), false},
        {"raw control character", extra("\"a\x01\""), false},
        {"single quotes", extra("'a'"), false},
        {"trailing comma", extra("[1,]"), false},
        {"missing comma", extra("[1 2]"), false},
        {"comment", extra("1 /* note */"), false},
        {"bare word", extra("tru"), false},
        // Deep nesting.
        {"65 levels", extra(nested(64)), false},
        {"100000 levels", extra(nested(100000)), false},
    };
    QTemporaryDir dir;
    for (const DiskReader &reader : diskReaders(dir.path())) {
        // If the unaltered file were refused, the cases that expect a refusal would pass for the
        // wrong reason, so the test stops here.
        ASSERT_TRUE(reader.reads(reader.valid)) << reader.name;
        for (const Case &c : cases) {
            const QByteArray bytes = c.make(reader.valid, reader.member);
            EXPECT_EQ(reader.reads(bytes), c.readable) << reader.name << ": " << c.what;
        }
    }
}

TEST(JsonFile, NumbersAreDoublesAndNamesAndStringsUnescaped) {
    const auto object = json::readFile(
        R"({"n":1734400000123.456,"big":123456789012345678901234567890,"tiny":1e-400,"neg":-0,)"
        R"("caf\u00e9":"\ud83d\ude00\n"})");
    ASSERT_TRUE(object);
    EXPECT_EQ(object->value(u"n").toDouble(), 1734400000123.456);
    // The double cannot hold all 30 digits; the reader must give the same nearest double as the
    // compiler does for this literal.
    EXPECT_EQ(object->value(u"big").toDouble(), 123456789012345678901234567890.0);
    EXPECT_EQ(object->value(u"tiny").toDouble(), 0.0);
    // Negative zero equals 0.0, so this accepts either sign.
    EXPECT_EQ(object->value(u"neg").toDouble(), 0.0);
    EXPECT_EQ(object->value(QStringLiteral("caf\u00e9")).toString(), QStringLiteral("\U0001F600\n"));
}

// Turns are read straight into values; the general reading of the same file must give the same record.
TEST(JsonFile, TurnsReadStraightAgreeWithTheGeneralReading) {
    // Ends with a comma inside an open object: each row supplies the last member and the loop adds
    // the closing brace.
    const QByteArray head =
        R"({"id":"A","title":"t","app":"zoom","at":1,"durationSec":0,"status":"failed","updatedAt":2,)";
    struct Case {
        const char *turns;
        bool reads;
        size_t count;
    } cases[] = {
        {R"("turns":[])", true, 0},
        {R"("turns":[{"from":0,"to":1.5,"who":"host"},{"who":"guests","to":3,"from":1.5}])", true, 2},
        {R"("turns":[{"from":0,"to":1,"who":"host","extra":{"x":[1,null]},"more":2}])", true, 1},
        {R"("turns":[{"fr\u006fm":0,"to":1,"who":"h\u006fst"}])", true, 1},
        {R"("turns":[{"from":0,"to":1,"who":"gue\u0073ts"}])", true, 1},
        {R"("turns":[{"from":-0.5,"to":1e2,"who":"host"}])", true, 1},
        {R"("turns":[{"from":0,"to":1}])", false, 0},
        {R"("turns":[{"from":0,"to":1,"who":"host","from":2}])", false, 0},
        {R"("turns":[{"from":0,"to":1,"who":"host","who":"host"}])", false, 0},
        {R"("turns":[{"from":0,"to":1,"who":"host","x":1,"x":1}])", false, 0},
        {R"("turns":[{"from":0,"to":1,"who":"host","fr\u006fm":0}])", false, 0},
        {R"("turns":[{"from":null,"to":1,"who":"host"}])", false, 0},
        {R"("turns":[{"from":"0","to":1,"who":"host"}])", false, 0},
        {R"("turns":[{"from":0,"to":1,"who":"Host"}])", false, 0},
        {R"("turns":[{"from":0,"to":1,"who":"hosts"}])", false, 0},
        {R"("turns":[{"from":0,"to":1,"who":null}])", false, 0},
        {R"("turns":[{"from":0,"to":1,"who":1}])", false, 0},
        {R"("turns":[{"from":0,"to":1e999,"who":"host"}])", false, 0},
        {R"("turns":[1])", false, 0},
        {R"("turns":[{}])", false, 0},
        {R"("turns":[[]])", false, 0},
        {R"("turns":null)", false, 0},
        {R"("turns":"[]")", false, 0},
        {R"("turns":{})", false, 0},
        {R"("turns":[],"turns":[])", false, 0},
        {R"("other":[])", false, 0},
    };
    for (const auto &c : cases) {
        const QByteArray bytes = head + c.turns + "}";
        const auto direct = Recording::of(bytes);
        // Stops at the first disagreement.
        ASSERT_EQ(direct.has_value(), c.reads) << c.turns;
        if (direct) {
            EXPECT_EQ(direct->turns.size(), c.count) << c.turns;
        }
        // The general reading: the whole object, then the turns from it.
        const auto object = json::readFile(bytes);
        // Compares whole records, or two refusals. Some rows fail already in readFile, such as
        // duplicates; others are valid JSON and must be refused by the Recording::of that takes an
        // object, such as a turn without who.
        EXPECT_EQ(object ? Recording::of(*object) : std::nullopt, direct) << c.turns;
    }
    // The turns of a file that is not readable are not handed out.
    std::optional<std::vector<Turn>> turns;
    // The fault, 01, comes after the turns, so they have been parsed by the time it is found; the
    // output must still be left empty.
    EXPECT_FALSE(json::readFile(R"({"turns":[{"from":0,"to":1,"who":"host"}],"x":01})", u"turns", turns));
    EXPECT_FALSE(turns);
    EXPECT_TRUE(json::readFile(R"({"turns":[{"from":0,"to":1,"who":"host"}]})", u"turns", turns));
    ASSERT_TRUE(turns);
    EXPECT_EQ(turns->size(), 1u);
}

TEST(JsonFile, FilesThatCannotBeReadGiveNothing) {
    QTemporaryDir dir;
    EXPECT_FALSE(json::readFileAt(dir.path() + QStringLiteral("/missing.json")));
    // A folder exists and has a path, but its content cannot be read as a file, so it counts the
    // same as a missing one.
    EXPECT_FALSE(json::readFileAt(dir.path())); // a folder
    EXPECT_FALSE(json::readFileAt(QString()));
    // A large file after a small one, and a small one after it: the reader's buffer follows.
    QJsonArray many;
    // The numbers 0 to 19999 make a file of about 109 kB, against 9 bytes for the small one.
    for (int i = 0; i < 20000; ++i)
        many.append(i);
    const QString big = dir.path() + QStringLiteral("/big.json");
    writeFile(big, "{\"a\":" + QJsonDocument(many).toJson(QJsonDocument::Compact) + "}");
    const QString small = dir.path() + QStringLiteral("/small.json");
    writeFile(small, R"({"a":[1]})");
    ASSERT_TRUE(json::readFileAt(small));
    const auto b = json::readFileAt(big);
    ASSERT_TRUE(b);
    EXPECT_EQ(b->value(u"a").toArray().size(), 20000);
    // Bytes left in the buffer from the large file would show up here as trailing text and make
    // the small file unreadable.
    const auto s = json::readFileAt(small);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->value(u"a").toArray(), QJsonArray{1});
}

// A file of up to maxFileBytes is read; one byte more is not one of the app's files.
TEST(JsonFile, FilesLargerThanTheLimitAreNotRead) {
    QTemporaryDir dir;
    const QString path = dir.path() + QStringLiteral("/f.json");
    const QByteArray frame = R"({"a":""})";
    for (const qint64 size : {json::maxFileBytes, json::maxFileBytes + 1}) {
        // The frame takes 8 bytes, so the filler brings the file to exactly the size wanted.
        const QByteArray filler(size - frame.size(), 'x');
        writeFile(path, R"({"a":")" + filler + R"("})");
        // Confirms the size on disk first, since a short write would make the larger file pass as
        // one within the limit.
        ASSERT_EQ(QFileInfo(path).size(), size);
        const auto object = json::readFileAt(path);
        EXPECT_EQ(object.has_value(), size <= json::maxFileBytes) << size;
        if (object) {
            // The full string length shows that a file at the limit is read to its end and not
            // cut.
            EXPECT_EQ(object->value(u"a").toString().size(), filler.size());
        }
    }
    // The reader still reads small files after refusing a large one.
    writeFile(path, R"({"a":"b"})");
    EXPECT_TRUE(json::readFileAt(path));
}
