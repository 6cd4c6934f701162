/*
 * Puts dates into words for the home window, reading each one in the time zone of a Place and,
 * where a locale matters, in the in-app language joined with the user's region. The day wording
 * rests on daysFrom, and each function handles a date that localTime cannot convert by returning
 * an empty value or text instead of failing.
 */
#include "app/home/HomeTexts.h"

#include "core/base/Checked.h"
#include "core/base/TimeText.h"
#include "engine/text/Language.h"

#include <QRegularExpression>

#include <cmath>

namespace kalto::home {

namespace {

constexpr double countdownSeconds = 28800; // 8 hours

QString weekdayName(Date date, const Place &place, QLocale::FormatType form) {
    const QDateTime local = localTime(date, place.zone);
    if (!local.isValid())
        return {};
    return appLocale(place).dayName(local.date().dayOfWeek(), form);
}

} // namespace

std::optional<qint64> daysFrom(Date now, Date date, const QTimeZone &zone) {
    const QDateTime from = localTime(now, zone);
    const QDateTime to = localTime(date, zone);
    if (!from.isValid() || !to.isValid())
        return std::nullopt;
    // Counts calendar days, not spans of 24 hours: from 23:00 to 01:00 the next morning is 1,
    // though only two hours pass.
    return from.date().daysTo(to.date());
}

QLocale appLocale(const QString &language, const Place &place) {
    return QLocale(language + u'_' + place.region.value_or(QStringLiteral("CA")));
}

QLocale appLocale(const Place &place) {
    return appLocale(Language::current(), place);
}

QString whenText(Date start, Date now, const Place &place) {
    const std::optional<QString> until = untilText(start, now);
    if (!until)
        return Language::text(QStringLiteral("homeNow"));
    // Tested before the day, so the countdown wins across midnight: at 22:00 a meeting at 02:00 is
    // 14400 seconds ahead and shows the countdown, not "homeTomorrow". Exactly 28800 seconds still
    // counts down.
    if (start.secondsSince(now) <= countdownSeconds)
        return *until;
    // An empty day count equals no number, so a date out of range falls through to weekdayName,
    // which gives an empty text.
    if (daysFrom(now, start, place.zone) == 1)
        return Language::text(QStringLiteral("homeTomorrow"));
    return weekdayName(start, place, QLocale::LongFormat);
}

QString timeText(Date date, const Place &place) {
    const QDateTime local = localTime(date, place.zone);
    if (!local.isValid())
        return {};
    // The locale's short time form: hour and minute, with the day period on a 12-hour clock.
    return shortTimeText(local.time(), appLocale(place));
}

QString abbreviatedDayFormat(const QLocale &locale) {
    // The locale's long date without its year, its names abbreviated: the order, the joints and the
    // day number's form stay the locale's own, as in the menu's dates.
    return withoutDateField(locale.dateFormat(QLocale::LongFormat), u"yyyy")
        .replace(QStringLiteral("dddd"), QStringLiteral("ddd"))
        .replace(QStringLiteral("MMMM"), QStringLiteral("MMM"));
}

QString dayText(Date date, Date now, const Place &place) {
    const std::optional<qint64> days = daysFrom(now, date, place.zone);
    if (days == 0)
        return Language::format(QStringLiteral("homeTodayAt %@"), {timeText(date, place)});
    if (days == -1)
        return Language::text(QStringLiteral("homeYesterday"));
    // Converted again here because an empty day count also passes both comparisons above.
    const QDateTime local = localTime(date, place.zone);
    if (!local.isValid())
        return {};
    const QLocale locale = appLocale(place);
    return locale.toString(local.date(), abbreviatedDayFormat(locale));
}

QString meetingDay(Date start, Date now, const Place &place) {
    const std::optional<qint64> days = daysFrom(now, start, place.zone);
    if (days == 0)
        return Language::text(QStringLiteral("homeToday"));
    if (days == 1)
        return Language::text(QStringLiteral("homeTomorrow"));
    return weekdayName(start, place, QLocale::ShortFormat);
}

} // namespace kalto::home
