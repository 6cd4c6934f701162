#pragma once

#include "core/base/Date.h"

#include <QLocale>
#include <QString>
#include <QTime>
#include <optional>

namespace kalto {

// Short time texts for menus, the recording bar, the home window and the widget. The same in
// every language: digits, "min", "s", "h" and colons.

// Length of one recording, at least "1 min": "12 min", "1 h 05".
QString durationText(double seconds);
// Total of the week's calls, without the one-minute floor: "0 min", "2 h 01".
QString hoursText(double seconds);
// Time left before `date`: "45 s", "2 min", "1 h 30"; no text once the date is reached.
std::optional<QString> untilText(Date date, Date now);
// Elapsed time of a running recording: "01:05", "59:59", "1:00:00".
QString clockText(double seconds);

// A clock time in the locale's short form: hour and minute, never seconds, with the day period
// written as the locale writes it ("10:12 a.m." in Canada, "10:12 AM" in the US, "10:12" in France).
// Qt's own short form forces the day period's letter case ("A.M."): the app and the widget use this.
QString shortTimeText(QTime time, const QLocale &locale);

// A date format without one of its fields (`field`: "dddd" the weekday, "yyyy" the year), which
// goes with the blanks and commas that join it to the rest: "dddd, MMMM d, yyyy" without "yyyy" is
// "dddd, MMMM d", without "dddd" it is "MMMM d, yyyy". A format without that field is unchanged.
QString withoutDateField(QString format, QStringView field);

} // namespace kalto
