#pragma once

#include "core/base/Date.h"

#include <QString>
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

} // namespace kalto
