#pragma once

#include "core/base/Date.h"
#include "core/service/Cancel.h"

#include <QCoroTask>

#include <functional>

class QObject;

namespace kalto {

// The engine's sense of time: the wall clock, waits, and the repeating timers. Main thread only.
// Tests use a clock that only moves when they advance it.
class IClock {
  public:
    virtual ~IClock() = default;

    // The current wall-clock time.
    virtual Date now() const = 0;

    // Waits `seconds` on the monotonic clock and resumes on the calling thread. Throws Cancelled at
    // once when `cancel` fires before or during the wait. Fits the service client's Sleeper.
    virtual QCoro::Task<void> sleep(double seconds, CancelToken cancel = CancelToken()) = 0;

    // Calls `tick` every `seconds` on the calling thread, precisely (no catch-up: a late firing is
    // one call), until `context` is destroyed. The first call comes one interval from now.
    virtual void repeat(double seconds, QObject *context, std::function<void()> tick) = 0;
};

} // namespace kalto
