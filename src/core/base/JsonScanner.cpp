/*
 * Reads JSON in one forward pass: a cursor runs from the first byte to end_, and a successful
 * reader leaves it just past what it consumed. Punctuation goes through take(), and values are
 * dispatched on the character that peek() returns. A failing reader returns an empty optional and
 * also clears ok_, which no code here sets again, so a scanner that has failed must be dropped.
 * parseObjectWithTurns() drives the scanner over a top-level object and hands one member to
 * turns(), which fills Turn values directly instead of building a QJsonValue tree first.
 */
#include "core/base/JsonScanner.h"

#include <QJsonArray>
#include <charconv>
#include <cmath>
#include <limits>

namespace kalto::json {

namespace {

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

// Gives -1 for a character that is not a hex digit, so callers test the sign before using the
// result.
int hexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Expects a code point that is not a surrogate; the caller replaces those first. U+20AC takes the
// three-byte branch and gives E2 82 AC.
void appendUtf8(std::string &out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

QString qstring(std::string_view utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

} // namespace

void Scanner::skipSpace() {
    while (p_ < end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r'))
        ++p_;
}

// A mismatch is not an error: ok_ stays as it was, so callers can probe for an optional comma or
// closing bracket and call fail() themselves when the character was required. The whitespace stays
// consumed either way.
bool Scanner::take(char c) {
    skipSpace();
    if (p_ < end_ && *p_ == c) {
        ++p_;
        return true;
    }
    return false;
}

bool Scanner::atEnd() {
    skipSpace();
    return p_ == end_;
}

// A NUL byte in the input looks the same as the end; in value() both fall to number(), which
// rejects them.
char Scanner::peek() {
    skipSpace();
    return p_ < end_ ? *p_ : '\0';
}

// The length is compared first so that the view never reaches past end_. What follows the word is
// not checked here: in "truex" the x is left for the caller, which expects a comma, a bracket or
// the end.
bool Scanner::literal(std::string_view word) {
    if (static_cast<size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word)
        return fail();
    p_ += word.size();
    return true;
}

bool Scanner::validUtf8(const char *begin, const char *end) const {
    const auto *s = reinterpret_cast<const unsigned char *>(begin);
    const auto *e = reinterpret_cast<const unsigned char *>(end);
    while (s < e) {
        const unsigned char c = *s;
        if (c < 0x80) {
            ++s;
            continue;
        }
        int more = 0;
        char32_t cp = 0;
        // 0xC0 and 0xC1 could only start overlong forms of ASCII, so two-byte leads begin at 0xC2
        // and the range check below needs no case for them.
        if (c >= 0xC2 && c <= 0xDF) {
            more = 1;
            cp = c & 0x1F;
        } else if (c >= 0xE0 && c <= 0xEF) {
            more = 2;
            cp = c & 0x0F;
        } else if (c >= 0xF0 && c <= 0xF4) {
            more = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The distance includes the lead byte, so a three-byte sequence (more is 2) with only 2
        // bytes left is cut short and rejected before s[2] is read.
        if (e - s <= more)
            return false;
        for (int i = 1; i <= more; ++i) {
            if ((s[i] & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (s[i] & 0x3F);
        }
        // No overlong forms, no surrogates, nothing past U+10FFFF.
        if ((more == 2 && cp < 0x800) || (more == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
            (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        s += more + 1;
    }
    return true;
}

// Scans up to the first quote or backslash; a quote there means the input itself can be returned
// without copying. The view must be used or copied before the same scratch is passed in again,
// because the next string with an escape overwrites it.
std::optional<std::string_view> Scanner::string(std::string &scratch) {
    if (!take('"')) {
        fail();
        return std::nullopt;
    }
    const char *start = p_;
    bool ascii = true;
    // Like QJsonDocument, control characters are taken as they are.
    while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
        ascii = ascii && static_cast<unsigned char>(*p_) < 0x80;
        ++p_;
    }
    if (p_ == end_) {
        fail();
        return std::nullopt;
    }
    // Stopping at a quote or backslash cannot split a valid multi-byte character, whose bytes are
    // all 0x80 or above. Pure ASCII skips the second pass.
    if (!ascii && !validUtf8(start, p_)) {
        fail();
        return std::nullopt;
    }
    if (*p_ == '"') {
        std::string_view plain(start, static_cast<size_t>(p_ - start));
        ++p_;
        return plain;
    }
    // Escapes: decode into the scratch buffer.
    scratch.assign(start, p_);
    // The cursor is on a backslash at first, so the first run is empty. Each turn then copies
    // plain bytes and decodes one escape: for a\nb, scratch starts as "a", gains the line feed,
    // then the run "b".
    while (p_ < end_ && *p_ != '"') {
        const char *runStart = p_;
        bool runAscii = true;
        while (p_ < end_ && *p_ != '"' && *p_ != '\\') {
            runAscii = runAscii && static_cast<unsigned char>(*p_) < 0x80;
            ++p_;
        }
        if (!runAscii && !validUtf8(runStart, p_)) {
            fail();
            return std::nullopt;
        }
        scratch.append(runStart, p_);
        if (p_ == end_ || *p_ == '"')
            break;
        ++p_; // the backslash
        if (p_ == end_) {
            fail();
            return std::nullopt;
        }
        const char e = *p_++;
        switch (e) {
        case '"':
            scratch.push_back('"');
            break;
        case '\\':
            scratch.push_back('\\');
            break;
        case '/':
            scratch.push_back('/');
            break;
        case 'b':
            scratch.push_back('\b');
            break;
        case 'f':
            scratch.push_back('\f');
            break;
        case 'n':
            scratch.push_back('\n');
            break;
        case 'r':
            scratch.push_back('\r');
            break;
        case 't':
            scratch.push_back('\t');
            break;
        case 'u': {
            // Moves the cursor only when all four digits are valid, and returns -1 otherwise.
            auto hex4 = [this]() -> int {
                if (end_ - p_ < 4)
                    return -1;
                int v = 0;
                for (int i = 0; i < 4; ++i) {
                    const int h = hexValue(p_[i]);
                    if (h < 0)
                        return -1;
                    v = v * 16 + h;
                }
                p_ += 4;
                return v;
            };
            const int unit = hex4();
            if (unit < 0) {
                fail();
                return std::nullopt;
            }
            char32_t cp = static_cast<char32_t>(unit);
            if (unit >= 0xD800 && unit <= 0xDBFF && end_ - p_ >= 6 && p_[0] == '\\' && p_[1] == 'u') {
                const char *save = p_;
                p_ += 2;
                const int low = hex4();
                if (low >= 0xDC00 && low <= 0xDFFF)
                    cp = 0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) +
                         (static_cast<char32_t>(low) - 0xDC00);
                else
                    p_ = save;
            }
            // A lone surrogate cannot be carried in UTF-8: it becomes the replacement character.
            if (cp >= 0xD800 && cp <= 0xDFFF)
                cp = 0xFFFD;
            appendUtf8(scratch, cp);
            break;
        }
        default:
            // Like QJsonDocument, another escaped ASCII character stands for itself.
            if (static_cast<unsigned char>(e) >= 0x80) {
                fail();
                return std::nullopt;
            }
            scratch.push_back(e);
        }
    }
    // Reached at the end when the input stops after a plain run or right after an escape: the
    // closing quote is missing.
    if (p_ == end_) {
        fail();
        return std::nullopt;
    }
    ++p_; // the closing quote
    return std::string_view(scratch);
}

// Walks the grammar by hand before converting, because std::from_chars alone would also take
// "inf", "nan" and leading zeros. The conversion must then stop exactly where the walk did.
std::optional<double> Scanner::number() {
    skipSpace();
    const char *start = p_;
    // The grammar QJsonDocument takes: RFC 8259 numbers, and also ".5" and "1." (digits on at least
    // one side of the point).
    if (p_ < end_ && *p_ == '-')
        ++p_;
    const char *digits = p_;
    if (p_ < end_ && *p_ == '0') {
        ++p_;
        if (p_ < end_ && isDigit(*p_)) {
            fail(); // no leading zeros
            return std::nullopt;
        }
    } else {
        while (p_ < end_ && isDigit(*p_))
            ++p_;
    }
    // Digits are counted from after the sign, so "-" has none. ".5" gains its digit from the
    // fraction and "1." has one already, while "." and "-." fail.
    bool anyDigit = p_ != digits;
    if (p_ < end_ && *p_ == '.') {
        ++p_;
        const char *fraction = p_;
        while (p_ < end_ && isDigit(*p_))
            ++p_;
        anyDigit = anyDigit || p_ != fraction;
    }
    if (!anyDigit) {
        fail();
        return std::nullopt;
    }
    if (p_ < end_ && (*p_ == 'e' || *p_ == 'E')) {
        ++p_;
        if (p_ < end_ && (*p_ == '+' || *p_ == '-'))
            ++p_;
        // An exponent needs a digit of its own: "1e" and "1e+" are rejected.
        if (p_ == end_ || !isDigit(*p_)) {
            fail();
            return std::nullopt;
        }
        while (p_ < end_ && isDigit(*p_))
            ++p_;
    }
    double value = 0.0;
    // Out of range either way (1e400, 1e-400) is an illegal number, as for QJsonDocument.
    const auto result = std::from_chars(start, p_, value);
    if (result.ec != std::errc() || result.ptr != p_) {
        fail();
        return std::nullopt;
    }
    return value;
}

std::optional<QJsonValue> Scanner::value() {
    return value(0);
}

// Recurses once per nested container, and the depth limit bounds the stack that hostile or broken
// nesting can use. Every empty result comes with ok_ cleared, which the container loops rely on.
std::optional<QJsonValue> Scanner::value(int depth) {
    if (depth > maxDepth) {
        fail();
        return std::nullopt;
    }
    std::string scratch;
    switch (peek()) {
    case '{': {
        ++p_;
        QJsonObject object;
        // The empty object is handled before the loop, so inside it a member must follow every
        // comma and a trailing comma is an error.
        if (take('}'))
            return object;
        do {
            const auto key = string(scratch);
            if (!key || !take(':')) {
                fail();
                break;
            }
            const QString name = qstring(*key);
            auto v = value(depth + 1);
            if (!v)
                break;
            // Inserting replaces an earlier member of the same name: the last duplicate wins.
            object.insert(name, *v);
        } while (take(','));
        // ok_ must be tested before the brace is taken. In {"a":} the value fails with the cursor
        // still on "}", and take() alone would accept the object.
        if (!ok_ || !take('}')) {
            fail();
            return std::nullopt;
        }
        return object;
    }
    case '[': {
        ++p_;
        QJsonArray array;
        if (take(']'))
            return array;
        do {
            auto v = value(depth + 1);
            if (!v)
                break;
            array.append(*v);
        } while (take(','));
        // Same order as for objects: in [1,] the missing element fails on "]", which must not then
        // close the array.
        if (!ok_ || !take(']')) {
            fail();
            return std::nullopt;
        }
        return array;
    }
    case '"': {
        const auto s = string(scratch);
        if (!s)
            return std::nullopt;
        return QJsonValue(qstring(*s));
    }
    case 't':
        if (!literal("true"))
            return std::nullopt;
        return QJsonValue(true);
    case 'f':
        if (!literal("false"))
            return std::nullopt;
        return QJsonValue(false);
    case 'n':
        if (!literal("null"))
            return std::nullopt;
        return QJsonValue(QJsonValue::Null);
    // Any other first character comes here too, and number() rejects it.
    default: {
        const auto n = number();
        if (!n)
            return std::nullopt;
        // Whole numbers are kept as integers, as QJsonDocument keeps them (their double is the same).
        constexpr double limit = 9007199254740992.0; // 2^53
        // So 1.0 and 1e3 become the integers 1 and 1000, while 0.5 stays a double. The limit also
        // keeps the cast within the range of qint64.
        if (std::trunc(*n) == *n && std::fabs(*n) <= limit)
            return QJsonValue(static_cast<qint64>(*n));
        return QJsonValue(*n);
    }
    }
}

// All or nothing: one bad element discards the list and fails the scanner. An empty array is a
// valid, empty list, which differs from no value.
std::optional<std::vector<Turn>> Scanner::turns() {
    if (!take('[')) {
        fail();
        return std::nullopt;
    }
    std::vector<Turn> list;
    if (take(']'))
        return list;
    std::string keyScratch;
    std::string valueScratch;
    do {
        if (!take('{')) {
            fail(); // not an object: not a turn
            return std::nullopt;
        }
        // Declared anew for each element so that a missing member cannot inherit the previous
        // turn's value. A repeated member overwrites the earlier one.
        std::optional<double> from;
        std::optional<double> to;
        std::optional<Side> who;
        if (!take('}')) {
            do {
                const auto key = string(keyScratch);
                if (!key || !take(':'))
                    return fail(), std::nullopt;
                if (*key == "from" || *key == "to") {
                    const char c = peek();
                    if (c != '-' && c != '.' && !isDigit(c))
                        return fail(), std::nullopt; // null or another type: not a turn
                    const auto n = number();
                    if (!n)
                        return fail(), std::nullopt;
                    (*key == "from" ? from : to) = *n;
                } else if (*key == "who") {
                    if (peek() != '"')
                        return fail(), std::nullopt;
                    const auto s = string(valueScratch);
                    if (!s)
                        return std::nullopt;
                    if (*s == "host")
                        who = Side::host;
                    else if (*s == "guests")
                        who = Side::guests;
                    else
                        return fail(), std::nullopt;
                } else if (!value(1)) {
                    // Unused members are still parsed in full, so a syntax error inside one ends
                    // the list as well.
                    return std::nullopt;
                }
            } while (take(','));
            if (!take('}'))
                return fail(), std::nullopt;
        }
        // An empty object is valid JSON but ends here, with none of its three members set.
        if (!from || !to || !who)
            return fail(), std::nullopt;
        list.push_back(Turn{*from, *to, *who});
    } while (take(','));
    if (!take(']'))
        return fail(), std::nullopt;
    return list;
}

// Read `turns` only when an object is returned: an error after the turns member leaves the list
// filled although the result is empty.
std::optional<QJsonObject> parseObjectWithTurns(const QByteArray &bytes, QStringView turnsKey,
                                                std::optional<std::vector<Turn>> &turns) {
    turns.reset();
    Scanner s(bytes);
    if (!s.take('{'))
        return std::nullopt;
    QJsonObject object;
    std::string scratch;
    if (!s.take('}')) {
        do {
            const auto key = s.string(scratch);
            if (!key || !s.take(':'))
                return std::nullopt;
            const QString name = QString::fromUtf8(key->data(), static_cast<qsizetype>(key->size()));
            if (name == turnsKey && s.peek() == '[') {
                turns = s.turns();
                if (!turns)
                    return std::nullopt;
                // An earlier member of this name that was not an array may already be in the
                // object. The last one wins, so it goes.
                object.remove(name);
                // In a do-while loop this jumps to the condition, so the comma is still checked.
                continue;
            }
            auto v = s.value();
            if (!v)
                return std::nullopt;
            // The reverse case: a later member that is not an array cancels the list read before
            // it.
            if (name == turnsKey)
                turns.reset();
            object.insert(name, *v);
        } while (s.take(','));
        if (!s.take('}'))
            return std::nullopt;
    }
    // Text after the closing brace, as in "{} x", makes the document invalid.
    if (!s.atEnd() || !s.ok())
        return std::nullopt;
    return object;
}

} // namespace kalto::json
