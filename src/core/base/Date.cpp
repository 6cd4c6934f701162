/*
 * Reads the system clock as milliseconds since 1970, keeping fractions of a millisecond.
 */
#include "core/base/Date.h"

#include <chrono>

namespace kalto {

Date Date::now() {
    using namespace std::chrono;
    const auto since = system_clock::now().time_since_epoch();
    return Date{duration<double, std::milli>(since).count()};
}

} // namespace kalto
