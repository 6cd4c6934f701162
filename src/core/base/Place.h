#pragma once

#include "core/base/Date.h"

#include <QDateTime>
#include <QString>
#include <QTimeZone>

#include <optional>

namespace kalto {

// The user's calendar: the time zone that decides days and clock times, and the region of the
// user's locale. Passed explicitly so that views and tests never depend on the host's TZ or LANG.
struct Place {
    QTimeZone zone = QTimeZone::systemTimeZone();
    std::optional<QString> region = currentRegion(); // "CA", "FR", ...; none when the locale has none

    // The region of the user's locale, from the first set of LC_ALL, LC_TIME and LANG
    // ("fr_FR.UTF-8" gives "FR"); none for "C", "POSIX" or a name without a region.
    static std::optional<QString> currentRegion();
};

// The date in the time zone; an invalid value for a date outside the calendar's range.
QDateTime localTime(Date date, const QTimeZone &zone);

} // namespace kalto
