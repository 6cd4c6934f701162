/*
 * Converts numbers to text and back with std::to_chars and std::from_chars, which ignore the C
 * locale, and trims blanks. Functions that return an optional use the empty value for input they
 * cannot represent. The others always return a string.
 */
#include "core/base/Text.h"

#include <charconv>
#include <cmath>
#include <string>

namespace kalto::text {

static bool isBlank(QChar c) {
    return c == u' ' || c == u'\t';
}

QString trimBlanks(QStringView s) {
    qsizetype begin = 0;
    qsizetype end = s.size();
    while (begin < end && isBlank(s[begin]))
        ++begin;
    while (end > begin && isBlank(s[end - 1]))
        --end;
    return s.sliced(begin, end - begin).toString();
}

std::optional<QString> numberText(double value) {
    if (!std::isfinite(value))
        return std::nullopt;
    char buffer[64];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    if (result.ec != std::errc())
        return std::nullopt;
    return QString::fromLatin1(buffer, result.ptr - buffer);
}

std::optional<double> parseNumber(QStringView s) {
    // Checked before toLatin1(), which would replace characters it cannot represent.
    for (QChar c : s)
        if (c.unicode() > 0x7f)
            return std::nullopt;
    const QByteArray bytes = s.toLatin1();
    if (bytes.isEmpty())
        return std::nullopt;
    const char *first = bytes.constData();
    const char *last = first + bytes.size();
    if (*first == '+')
        return std::nullopt;
    double value = 0;
    const auto result = std::from_chars(first, last, value);
    // "12 " fails because the parse stops before the end; "inf" and "nan" parse completely and are
    // stopped by the finite check.
    if (result.ec != std::errc() || result.ptr != last || !std::isfinite(value))
        return std::nullopt;
    return value;
}

QString integerText(long long value, int zeroPadWidth) {
    // Negating as unsigned keeps the smallest long long defined, since its magnitude does not fit
    // the signed type.
    QString digits = QString::number(value < 0 ? -static_cast<unsigned long long>(value)
                                               : static_cast<unsigned long long>(value));
    if (digits.size() < zeroPadWidth)
        digits.prepend(QString(zeroPadWidth - digits.size(), u'0'));
    if (value < 0)
        digits.prepend(u'-');
    return digits;
}

QString shortestDecimal(double value) {
    char buffer[400];
    const double magnitude = std::fabs(value);
    // Zero is excluded so that it prints as "0.0"; 0.00001 takes the exponent form "1e-05".
    const bool exponent = magnitude != 0.0 && (magnitude < 1e-4 || magnitude >= 1e16);
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value,
                                      exponent ? std::chars_format::scientific : std::chars_format::fixed);
    if (result.ec != std::errc())
        return {};
    QString s = QString::fromLatin1(buffer, result.ptr - buffer);
    // NaN fails both range comparisons and arrives here in fixed form, so the finite check keeps
    // ".0" off it.
    if (!exponent && !s.contains(u'.') && std::isfinite(value))
        s += QStringLiteral(".0");
    return s;
}

} // namespace kalto::text
