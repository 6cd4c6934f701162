#pragma once

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>

namespace kalto {

// The one conversion from double to integer: truncates toward zero and gives no value for NaN,
// infinity or anything outside the integer type (where a plain cast is undefined behaviour).
template <typename Int = std::int64_t> std::optional<Int> checkedInt(double value) {
    static_assert(std::numeric_limits<Int>::is_integer);
    if (!std::isfinite(value))
        return std::nullopt;
    const double t = std::trunc(value);
    // Both limits are powers of two (or one less), so the comparisons below are exact:
    // min is -2^(n-1) and max + 1 is 2^(n-1).
    constexpr double lowest = static_cast<double>(std::numeric_limits<Int>::min());
    constexpr double pastMax = static_cast<double>(std::numeric_limits<Int>::max() / 2 + 1) * 2.0;
    if (t < lowest || t >= pastMax)
        return std::nullopt;
    return static_cast<Int>(t);
}

// Like checkedInt, but saturates at the type's limits and maps NaN to `nan`.
template <typename Int = std::int64_t> Int clampedInt(double value, Int nan = 0) {
    if (std::isnan(value))
        return nan;
    if (auto v = checkedInt<Int>(value))
        return *v;
    return value < 0 ? std::numeric_limits<Int>::min() : std::numeric_limits<Int>::max();
}

// Rounds halves away from zero (std::round), then converts as checkedInt.
template <typename Int = std::int64_t> std::optional<Int> roundedInt(double value) {
    return checkedInt<Int>(std::round(value));
}

} // namespace kalto
