#pragma once

#include "core/sound/Turn.h"

#include <QByteArray>
#include <QJsonObject>
#include <QJsonValue>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kalto::json {

// A strict JSON reader over UTF-8 bytes, for files large enough that building a whole QJsonDocument
// costs too much (a long call's turns). It accepts exactly the JSON grammar (RFC 8259) with valid
// UTF-8, like QJsonDocument, and reads a list of turns straight into values.
class Scanner {
  public:
    // Reads the bytes in place: they must outlive the scanner.
    explicit Scanner(QByteArray &&) = delete;
    explicit Scanner(const QByteArray &bytes)
        : p_(bytes.constData()), end_(bytes.constData() + bytes.size()) {}

    bool ok() const { return ok_; }

    // Whitespace, then whether the next character is `c` (consumed when it is).
    bool take(char c);
    // Whitespace, then whether the input is at its end.
    bool atEnd();
    // Whitespace, then the next character without consuming it (0 at the end).
    char peek();

    // A string, as UTF-8: a view of the input when it holds no escape, else of `scratch`.
    std::optional<std::string_view> string(std::string &scratch);
    // A whole value of any kind.
    std::optional<QJsonValue> value();
    // An array whose every element is a turn object ({"from": number, "to": number, "who": "host" or
    // "guests"}, other members ignored); no value when the syntax is wrong or an element is not a turn.
    std::optional<std::vector<Turn>> turns();

    static constexpr int maxDepth = 512;

  private:
    void skipSpace();
    bool fail() {
        ok_ = false;
        return false;
    }
    std::optional<double> number();
    std::optional<QJsonValue> value(int depth);
    bool literal(std::string_view word);
    bool validUtf8(const char *begin, const char *end) const;

    const char *p_;
    const char *end_;
    bool ok_ = true;
};

// Parses a document that must be one JSON object; the member named `turnsKey` (the last one, when it
// repeats) is read with Scanner::turns() into `turns` when it is an array, and otherwise kept in the
// object so that the caller's strict reading sees its wrong type. No value when the document is not
// a valid JSON object or the turns member is an array that is not a list of turns.
std::optional<QJsonObject> parseObjectWithTurns(const QByteArray &bytes, QStringView turnsKey,
                                                std::optional<std::vector<Turn>> &turns);

} // namespace kalto::json
