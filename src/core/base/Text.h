#pragma once

#include <QString>
#include <QStringView>
#include <optional>

namespace kalto::text {

// Removes leading and trailing blanks (spaces and tabs only: line breaks and other spaces stay).
QString trimBlanks(QStringView s);

// A number as file and wire text, independent of the user's locale: the shortest text that
// reads back as the same double ("12", "0.1", "1e+21"). Non-finite values give no text.
std::optional<QString> numberText(double value);

// Reads a number written by numberText (or any plain decimal/exponent text), locale-independent.
// The whole text must be the number.
std::optional<double> parseNumber(QStringView s);

// The shortest decimal text of a double that reads back the same, always with a fraction or an
// exponent ("1700000000.0", "0.25", "1e-05"); locale-independent.
QString shortestDecimal(double value);

// printf-style integer formatting without touching the C locale: "%d" and "%02d".
QString integerText(long long value, int zeroPadWidth = 0);

} // namespace kalto::text
