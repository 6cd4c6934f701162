#pragma once

#include "core/sound/Turn.h"

#include <QByteArrayView>
#include <QJsonObject>
#include <QString>
#include <QStringView>
#include <optional>
#include <vector>

namespace kalto::json {

// The one reader of the JSON files the app reads from disk (record files, "widget.json", and any later
// one); Qt's writer writes them. A file is readable when it is exactly one JSON object as RFC 8259
// defines it, which is what the app writes:
//
//   - UTF-8 throughout, without a byte-order mark; any invalid byte sequence makes it unreadable;
//   - nothing but JSON whitespace (space, tab, line feed, carriage return) after the object;
//   - no object, at any depth, with two members of the same name;
//   - strict grammar: no ".5", "1.", "+1", leading zeros, NaN or Infinity; no comments; no trailing
//     commas; only the escapes RFC 8259 lists, and "\u" escapes that form whole characters (a lone
//     surrogate is unreadable); no raw control characters inside strings;
//   - every number within a finite double: 1e400 is unreadable, a long integer reads as the nearest
//     double, and a number too small for a double (1e-400) reads as zero;
//   - at most `maxDepth` levels of nested objects and arrays (the files the app writes have three).
//
// Every number is read as a double. Hand-edited files that only Qt's reader tolerates are not readable.
//
// Any thread may call these; the process has one parser, which reads one file at a time and keeps its
// buffers (about six times the largest file read so far) for the next.
inline constexpr int maxDepth = 64;

// The largest file read from disk. The largest file the app writes is a record of an eight-hour call
// that speaks in turns all the time, under 2 MB; anything larger is not one of its files.
inline constexpr qint64 maxFileBytes = 8 * 1024 * 1024;

// The whole file as an object; no value when it is not readable.
std::optional<QJsonObject> readFile(QByteArrayView bytes);

// The same, with the top-level member `turnsKey` read straight into `turns` when it is an array (a long
// call has thousands): every element must then be a turn ({"from": number, "to": number, "who": "host"
// or "guests"}, other members ignored), else the file is not readable. When that member is missing or
// not an array, `turns` has no value and the member stays in the object for the caller's own reading.
std::optional<QJsonObject> readFile(QByteArrayView bytes, QStringView turnsKey,
                                    std::optional<std::vector<Turn>> &turns);

// The same two, for the file at `path` read whole straight into the reader's own buffer; no value also
// when it cannot be opened or read, or is not a regular file (a link to one is read), or is larger than
// maxFileBytes. A FIFO or a device is never opened, so a read never waits for a writer or reads without
// end.
std::optional<QJsonObject> readFileAt(const QString &path);
std::optional<QJsonObject> readFileAt(const QString &path, QStringView turnsKey,
                                      std::optional<std::vector<Turn>> &turns);

} // namespace kalto::json
