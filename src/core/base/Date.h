#pragma once

#include <compare>

namespace kalto {

// A point in time: milliseconds since 1970-01-01 00:00:00 UTC, fraction kept.
// Stored and sent as this double, so it survives the JSON files unchanged.
struct Date {
    double ms = 0.0;

    static Date now();
    static Date fromSeconds(double secondsSince1970) { return Date{secondsSince1970 * 1000.0}; }

    double seconds() const { return ms / 1000.0; }
    // Seconds from `earlier` to this date (negative when this date is earlier).
    double secondsSince(Date earlier) const { return (ms - earlier.ms) / 1000.0; }
    Date addingSeconds(double s) const { return Date{ms + s * 1000.0}; }

    // The widest dates we accept from outside: what ECMAScript and the calendar code can represent.
    static constexpr double maxAbsMs = 8.64e15;
    bool representable() const { return ms >= -maxAbsMs && ms <= maxAbsMs; }

    auto operator<=>(const Date &) const = default;
    bool operator==(const Date &) const = default;
};

} // namespace kalto
