#pragma once

#include "core/base/Date.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace kalto::widget {

// Where and when the widget is drawn: the entry's date, the user's time zone (their calendar's
// days and clock) and the region of their locale. Passed explicitly so views and tests never
// depend on the host's TZ or LANG.
struct Place {
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::optional<QString> region = currentRegion(); // "CA", "FR", ...; none when the locale has none

    // The region of the user's locale: from the first set of LC_ALL, LC_TIME and LANG
    // ("fr_FR.UTF-8" gives "FR"); none for "C", "POSIX" or a name without a region.
    static std::optional<QString> currentRegion();
};

// The date in the user's time zone; an invalid value for a date outside the calendar's range.
QDateTime localTime(Date date, const QTimeZone &zone);
// True when the user's calendar puts `date` on the day after the day of `now`.
bool isTomorrow(Date date, Date now, const QTimeZone &zone);
// True when the user's calendar puts `date` on the day of `now`.
bool isToday(Date date, Date now, const QTimeZone &zone);

// The big line saying when the next meeting starts: the countdown ("45 s", "20 min", "7 h 59")
// up to 8 hours ahead, "homeNow" once it has started, "homeTomorrow" for tomorrow, else the full
// weekday name in `language`.
QString whenText(Date date, Date now, const QString &language, const Place &place);
// The clock time of `date` for the locale `language` + "_" + the user's region ("CA" without one).
QString timeText(Date date, const QString &language, const Place &place);
// "homeTomorrow" for tomorrow, else the abbreviated weekday name in `language`.
QString dayText(Date date, Date now, const QString &language, const Place &place);

} // namespace kalto::widget
