/*
 * Keeps a time that moves only through advance and set. Sleeps wait in a list until that time
 * reaches them and are then woken in order of their due times; a cancelled one throws Cancelled
 * instead. Repeaters stand apart: moving the time does not fire them, only fireRepeaters does.
 */
#include "fakes/engine/FakeClock.h"

#include <QCoreApplication>
#include <QMetaObject>

#include <algorithm>

namespace kalto::fakes {

QCoro::Task<void> FakeClock::sleep(double seconds, CancelToken cancel) {
    auto entry = std::make_shared<Sleep>();
    // A negative length counts as zero. Even then the sleep waits for the next advance or set, as
    // nothing here wakes it.
    entry->due = now_.addingSeconds(std::max(seconds, 0.0));
    if (!cancel.cancelled())
        sleeps_.push_back(entry);
    return sleepOn(entry, std::move(cancel));
}

QCoro::Task<void> FakeClock::sleepOn(std::shared_ptr<Sleep> entry, CancelToken cancel) {
    if (cancel.cancelled())
        throw Cancelled();
    std::weak_ptr<Sleep> weak = entry;
    // The token calls back under its lock, maybe on another thread: the wake-up is posted.
    const int id = cancel.onCancel([weak] {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [weak] {
                // If the sleep came due before this posted call ran, it ends normally and the
                // cancel has no effect on it.
                if (auto e = weak.lock(); e && !e->gate.done()) {
                    e->cancelled = true;
                    e->gate.resolve();
                }
            },
            Qt::QueuedConnection);
    });
    co_await entry->gate.wait();
    cancel.remove(id);
    if (entry->cancelled)
        throw Cancelled();
}

void FakeClock::repeat(double seconds, QObject *context, std::function<void()> tick) {
    repeaters_.push_back(Repeater{seconds, QPointer<QObject>(context), std::move(tick)});
}

void FakeClock::advance(double seconds) {
    now_ = now_.addingSeconds(seconds);
    wakeDue();
}

void FakeClock::set(Date now) {
    now_ = now;
    wakeDue();
}

void FakeClock::wakeDue() {
    // The list is searched afresh each round, since a woken sleeper may add sleeps. The time has
    // already moved in full: after advancing from 0 to 10, a sleeper due at 3 that sleeps 5 more
    // is due at 15, not 8.
    for (;;) {
        std::erase_if(sleeps_, [](const std::shared_ptr<Sleep> &s) { return s->gate.done(); });
        auto earliest = std::min_element(sleeps_.begin(), sleeps_.end(),
                                         [](const auto &a, const auto &b) { return a->due < b->due; });
        if (earliest == sleeps_.end() || (*earliest)->due > now_)
            return;
        std::shared_ptr<Sleep> due = *earliest;
        sleeps_.erase(earliest);
        due->gate.resolve();
    }
}

int FakeClock::sleepers() const {
    return int(std::count_if(sleeps_.begin(), sleeps_.end(), [](const auto &s) { return !s->gate.done(); }));
}

std::vector<double> FakeClock::repeatIntervals() const {
    std::vector<double> result;
    for (const Repeater &r : repeaters_)
        if (r.context)
            result.push_back(r.seconds);
    return result;
}

void FakeClock::fireRepeaters() {
    // Copied because a tick may add repeaters. The context is checked just before each tick, so
    // one destroyed by an earlier tick is passed over.
    const std::vector<Repeater> live = repeaters_;
    for (const Repeater &r : live)
        if (r.context)
            r.tick();
}

void FakeClock::cancelAll() {
    // Taken out of the member first, so sleeps begun by resumed code go into a new list and are
    // not cancelled here.
    std::vector<std::shared_ptr<Sleep>> all = std::move(sleeps_);
    sleeps_.clear();
    for (const auto &s : all) {
        s->cancelled = true;
        s->gate.resolve();
    }
}

} // namespace kalto::fakes
