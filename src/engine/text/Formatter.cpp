/*
 * Fills printf-style texts in one pass from left to right. Plain characters are copied; at a
 * percent sign a second index reads ahead while the first stays put, so a sequence that proves to
 * be no placeholder can still be copied. The two helpers turn a value into text by the type it
 * holds, not by the length written in the format. Their result goes straight to the output, so a
 * percent sign inside a value is never read as a placeholder.
 */
#include "engine/text/Formatter.h"

#include "core/base/Checked.h"
#include "core/base/Text.h"

#include <optional>

namespace kalto::Formatter {

namespace {

// A value as %@ shows it.
QString objectText(const QVariant &value) {
    switch (value.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float:
        return text::numberText(value.toDouble()).value_or(QStringLiteral("nan"));
    // QVariant's own text for a boolean would be "true" or "false".
    case QMetaType::Bool:
        return value.toBool() ? QStringLiteral("1") : QStringLiteral("0");
    default:
        return value.toString();
    }
}

// A value as %d shows it: an integer, padded to `width` (with zeros when `zero`); a value that
// is no number is shown as its text.
QString integerText(const QVariant &value, int width, bool zero) {
    QString digits;
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::Long:
    case QMetaType::LongLong:
    case QMetaType::Short:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::Bool:
        digits = text::integerText(value.toLongLong(), zero ? width : 0);
        break;
    // Unsigned values are read apart from signed ones, as the largest 64-bit value would come out
    // as -1 through toLongLong.
    case QMetaType::UInt:
    case QMetaType::ULong:
    case QMetaType::ULongLong:
    case QMetaType::UShort:
    case QMetaType::UChar:
        digits = QString::number(value.toULongLong());
        if (zero)
            digits = digits.rightJustified(width, QLatin1Char('0'));
        break;
    case QMetaType::Double:
    case QMetaType::Float:
        // A number that checkedInt turns down is shown as %@ shows it, without padding.
        if (const auto n = checkedInt<long long>(value.toDouble())) {
            digits = text::integerText(*n, zero ? width : 0);
            break;
        }
        return objectText(value);
    default:
        return objectText(value);
    }
    // Pads on the left and never cuts: %4d with 42 gives two spaces and 42, while %2d with 12345
    // keeps all five digits.
    return digits.rightJustified(width, QLatin1Char(' '));
}

bool isDigit(QChar c) {
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

} // namespace

QString fill(const QString &format, const QList<QVariant> &values) {
    QString out;
    out.reserve(format.size() + 16);
    qsizetype next = 0; // the next value for a placeholder without a position
    const qsizetype n = format.size();
    qsizetype i = 0;
    while (i < n) {
        const QChar c = format.at(i);
        if (c != QLatin1Char('%')) {
            out.append(c);
            ++i;
            continue;
        }
        const qsizetype start = i;
        qsizetype j = i + 1;
        if (j < n && format.at(j) == QLatin1Char('%')) {
            out.append(QLatin1Char('%'));
            i = j + 1;
            continue;
        }
        // Optional position "N$".
        std::optional<qsizetype> position;
        {
            // Digits count as a position only when a dollar sign follows, so they are read with an
            // index of their own: "%2$d" gives index 1, while the 12 of "%12d" is left for the
            // width below. The bound on the number keeps a long run of digits from overflowing.
            qsizetype k = j;
            qsizetype number = 0;
            while (k < n && isDigit(format.at(k)) && number < 1000000) {
                number = number * 10 + (format.at(k).unicode() - '0');
                ++k;
            }
            if (k > j && k < n && format.at(k) == QLatin1Char('$') && number > 0) {
                position = number - 1;
                j = k + 1;
            }
        }
        // Optional zero flag and width (for integers).
        bool zero = false;
        if (j < n && format.at(j) == QLatin1Char('0')) {
            zero = true;
            ++j;
        }
        int width = 0;
        // The bound stops the width at four digits, 9999 at most.
        while (j < n && isDigit(format.at(j)) && width < 1000) {
            width = width * 10 + (format.at(j).unicode() - '0');
            ++j;
        }
        // Length modifier and conversion.
        int longs = 0;
        while (j < n && format.at(j) == QLatin1Char('l') && longs < 2) {
            ++longs;
            ++j;
        }
        // The text ended inside a placeholder, so it is kept from the percent sign on: "50%" stays
        // "50%".
        if (j >= n) {
            out.append(QStringView(format).mid(start));
            break;
        }
        const QChar conversion = format.at(j);
        const bool object = conversion == QLatin1Char('@') && longs == 0 && width == 0 && !zero;
        const bool integer = conversion == QLatin1Char('d') || conversion == QLatin1Char('i') ||
                             conversion == QLatin1Char('u');
        const QStringView written = QStringView(format).mid(start, j + 1 - start);
        if (!object && !integer) {
            // Not a placeholder we fill: keep the percent sign and go on after it.
            out.append(QLatin1Char('%'));
            // Only the percent sign is passed, so what follows is scanned again: in "%x%d" the %d
            // is still filled.
            i = start + 1;
            continue;
        }
        // A written position leaves the running count alone: "%2$@ %@" with a and b gives "b a".
        const qsizetype index = position ? *position : next++;
        if (index < 0 || index >= values.size()) {
            out.append(written);
        } else if (object) {
            out.append(objectText(values.at(index)));
        } else {
            out.append(integerText(values.at(index), width, zero));
        }
        i = j + 1;
    }
    return out;
}

} // namespace kalto::Formatter
