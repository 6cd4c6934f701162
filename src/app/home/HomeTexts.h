#pragma once

#include "core/base/Date.h"
#include "core/base/Place.h"

#include <QDateTime>
#include <QLocale>
#include <QString>
#include <QTimeZone>

#include <optional>

// The home window's date and time texts. The desktop widget has functions of the same names that
// behave differently (kalto::widget); these are the app's own.
namespace kalto::home {

using kalto::Place;

using kalto::localTime;
// Days from the day of `now` to the day of `date` in the zone (1: tomorrow, -1: yesterday); none
// for a date outside the calendar's range.
std::optional<qint64> daysFrom(Date now, Date date, const QTimeZone &zone);

// The locale of the in-app language and the user's region ("CA" without one): fr_FR, en_CA...
QLocale appLocale(const QString &language, const Place &place);
QLocale appLocale(const Place &place); // with the current in-app language

// When the next meeting starts: "homeNow" once it has started; the countdown up to 8 hours ahead;
// "homeTomorrow" for tomorrow; else the full weekday name.
QString whenText(Date start, Date now, const Place &place);
// Hour and minute in the app's locale (a 12-hour clock with its day period where the locale
// uses one).
QString timeText(Date date, const Place &place);
// A recording's day: "homeTodayAt %@" with the time, "homeYesterday", else the abbreviated
// weekday, month and day in the locale's order.
QString dayText(Date date, Date now, const Place &place);
// The format of that last form: the locale's long date without its year, with the weekday's and
// the month's short names ("ddd, MMM d" in the US, "ddd, d MMM" in the UK, "ddd d MMM" in France).
QString abbreviatedDayFormat(const QLocale &locale);
// A coming meeting's day: "homeToday", "homeTomorrow", else the abbreviated weekday.
QString meetingDay(Date start, Date now, const Place &place);

} // namespace kalto::home
