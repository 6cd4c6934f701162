#pragma once

#include "core/base/Date.h"
#include "core/base/Place.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace kalto::widget {

using kalto::Place;

using kalto::localTime;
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
