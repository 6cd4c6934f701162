#pragma once

#include "engine/system/IClock.h"
#include "fakes/engine/Pending.h"

#include <QPointer>

#include <memory>
#include <vector>

namespace kalto::fakes {

// A clock that moves only when the test advances it. Sleeps end when the clock passes their time;
// repeating timers are recorded and fire only when the test fires them.
class FakeClock final : public IClock {
  public:
    explicit FakeClock(Date start = Date::fromSeconds(1700000000.0)) : now_(start) {}

    Date now() const override { return now_; }
    QCoro::Task<void> sleep(double seconds, CancelToken cancel = CancelToken()) override;
    void repeat(double seconds, QObject *context, std::function<void()> tick) override;

    // Moves the clock and ends, in time order, every sleep whose time has come.
    void advance(double seconds);
    void set(Date now);
    // Sleeps not yet over.
    int sleepers() const;
    // The repeating timers whose context still exists, with their intervals.
    std::vector<double> repeatIntervals() const;
    // Fires every live repeating timer once.
    void fireRepeaters();
    // Ends every sleep at once with Cancelled (at the end of a test).
    void cancelAll();

  private:
    struct Sleep {
        Date due;
        Pending<void> gate;
        bool cancelled = false;
    };
    struct Repeater {
        double seconds;
        QPointer<QObject> context;
        std::function<void()> tick;
    };
    static QCoro::Task<void> sleepOn(std::shared_ptr<Sleep> sleep, CancelToken cancel);
    void wakeDue();

    Date now_;
    std::vector<std::shared_ptr<Sleep>> sleeps_;
    std::vector<Repeater> repeaters_;
};

} // namespace kalto::fakes
