#pragma once

#include "engine/system/IClock.h"

namespace kalto {

// The real clock: the system's wall clock, waits on a clock that keeps counting while the machine
// sleeps, and precise Qt timers.
class SystemClock final : public IClock {
  public:
    Date now() const override;
    QCoro::Task<void> sleep(double seconds, CancelToken cancel = CancelToken()) override;
    void repeat(double seconds, QObject *context, std::function<void()> tick) override;
};

} // namespace kalto
