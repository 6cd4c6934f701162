#pragma once

// A real clock for integration tests of engine parts: the wall clock, boot-clock waits and Qt timers.
#include "engine/system/IClock.h"

#include <QObject>
#include <QTimer>

namespace kalto::test {

class LiveClock final : public IClock {
  public:
    Date now() const override { return Date::now(); }
    QCoro::Task<void> sleep(double seconds, CancelToken cancel = CancelToken()) override {
        co_await waitSeconds(seconds, cancel);
    }
    void repeat(double seconds, QObject *context, std::function<void()> tick) override {
        auto *timer = new QTimer(context);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(int(seconds * 1000));
        QObject::connect(timer, &QTimer::timeout, context, std::move(tick));
        timer->start();
    }
};

} // namespace kalto::test
