#include "core/base/TimeText.h"

#include "core/base/Checked.h"
#include "core/base/Text.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

namespace kalto {

namespace {

// Integer values here are far below the limits in practice; saturating keeps absurd input defined.
std::int64_t saturated(double value) {
    return clampedInt<std::int64_t>(value, 0);
}

QString hoursAndMinutes(std::int64_t hours, std::int64_t minutes) {
    return text::integerText(hours) + QStringLiteral(" h ") + text::integerText(minutes, 2);
}

QString minutesText(std::int64_t m) {
    if (m > 59)
        return hoursAndMinutes(m / 60, m % 60);
    return text::integerText(m) + QStringLiteral(" min");
}

} // namespace

QString durationText(double seconds) {
    std::int64_t m = saturated(std::round(seconds / 60.0));
    if (m < 1)
        m = 1;
    return minutesText(m);
}

QString hoursText(double seconds) {
    const std::int64_t m = saturated(std::round(seconds / 60.0));
    if (m < 0)
        return minutesText(0);
    return minutesText(m);
}

std::optional<QString> untilText(Date date, Date now) {
    const std::int64_t s = saturated(std::ceil(date.secondsSince(now)));
    if (s < 1)
        return std::nullopt;
    if (s <= 59)
        return text::integerText(s) + QStringLiteral(" s");
    const std::int64_t t =
        s > std::numeric_limits<std::int64_t>::max() - 59 ? std::numeric_limits<std::int64_t>::max() : s + 59;
    if (t > 3599)
        return hoursAndMinutes(t / 3600, (t / 60) % 60);
    return text::integerText(t / 60) + QStringLiteral(" min");
}

QString clockText(double seconds) {
    std::int64_t s = saturated(std::trunc(seconds));
    if (s < 1)
        s = 0;
    const QString minutesSeconds =
        text::integerText((s % 3600) / 60, 2) + u':' + text::integerText(s % 60, 2);
    if (s >= 3600)
        return text::integerText(s / 3600) + u':' + minutesSeconds;
    return minutesSeconds;
}

QString shortTimeText(QTime time, const QLocale &locale) {
    QString format = locale.timeFormat(QLocale::ShortFormat);
    // "AP" and "ap" force the day period's letter case; "Ap" keeps the locale's own text.
    format.replace(QStringLiteral("AP"), QStringLiteral("Ap"))
        .replace(QStringLiteral("ap"), QStringLiteral("Ap"));
    // The short form of a locale without a region ("C") carries seconds: a short time never does.
    static const QRegularExpression seconds(QStringLiteral("[:.]ss?"));
    format.remove(seconds);
    return locale.toString(time, format);
}

QString withoutDateField(QString format, QStringView field) {
    const qsizetype at = format.indexOf(field);
    if (at < 0)
        return format;
    const auto joint = [](QChar c) { return c.isSpace() || c == u',' || c == u'\u060C'; };
    qsizetype from = at;
    qsizetype to = at + field.size();
    while (to < format.size() && joint(format.at(to)))
        ++to;
    if (to == format.size()) // the field ends the date: the joint before it goes
        while (from > 0 && joint(format.at(from - 1)))
            --from;
    format.remove(from, to - from);
    return format;
}

} // namespace kalto
