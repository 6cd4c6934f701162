#pragma once

namespace kalto::testkit {

// How long a test waits for something that must come. Long enough for a busy machine running the
// sanitizer build (ten times slower, and more while other work runs), so that only what never comes
// fails; what comes in time ends the wait at once.
inline constexpr int patienceMs = 60'000;

} // namespace kalto::testkit
