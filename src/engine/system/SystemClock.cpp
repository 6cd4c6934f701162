/*
 * Implements the clock on the system's own time, a shared wait function and Qt timers.
 */
#include "engine/system/SystemClock.h"

#include <QTimer>

#include <cmath>

namespace kalto {

Date SystemClock::now() const {
    return Date::now();
}

QCoro::Task<void> SystemClock::sleep(double seconds, CancelToken cancel) {
    return waitSeconds(seconds, std::move(cancel));
}

void SystemClock::repeat(double seconds, QObject *context, std::function<void()> tick) {
    // The context owns the timer, so ticks end with it; 0.25 seconds becomes an interval of 250.
    auto *timer = new QTimer(context);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(int(std::lround(seconds * 1000.0)));
    QObject::connect(timer, &QTimer::timeout, context, std::move(tick));
    timer->start();
}

} // namespace kalto
