/*
 * Time stands still here until the test moves it: sleep() parks a coroutine with its due time, and
 * advance() moves the clock and resolves whatever has come due.
 */
#pragma once

#include "core/service/Cancel.h"
#include "engine/signin/Shared.h"
#include "engine/system/IClock.h"

#include <algorithm>
#include <exception>
#include <utility>
#include <vector>

namespace kalto::testkit {

// Wall clock and sign-in limit in one, moved by the test.
class TestClock final : public IClock {
  public:
    explicit TestClock(Date start = Date::now()) : current(start) {}

    // Setting this directly changes now() but wakes no sleeper; only advance() does.
    Date current;
    Date now() const override { return current; }
    // Even a sleep of 0 seconds waits for the next advance(), unless cancelled.
    QCoro::Task<void> sleep(double seconds, CancelToken cancel) override {
        Shared<void> done;
        waits_.push_back({current.addingSeconds(seconds), done});
        const int id = cancel.onCancel([done]() mutable { done.fail(std::make_exception_ptr(Cancelled())); });
        std::exception_ptr error;
        try {
            co_await done.wait();
        } catch (...) {
            // Held back so that the cancel handler is removed on both paths before the error goes
            // on.
            error = std::current_exception();
        }
        cancel.remove(id);
        if (error)
            std::rethrow_exception(error);
    }
    // The callback is dropped and never runs.
    void repeat(double, QObject *, std::function<void()>) override {}

    // A sleep(5) stays pending after advance(3) and ends with a second advance(3).
    void advance(double seconds) {
        current = current.addingSeconds(seconds);
        for (auto &[due, done] : waits_)
            if (due <= current)
                done.resolve();
        std::erase_if(waits_, [](const auto &w) { return w.second.settled(); });
    }
    int sleepers() const {
        return static_cast<int>(
            std::count_if(waits_.begin(), waits_.end(), [](const auto &w) { return !w.second.settled(); }));
    }

  private:
    std::vector<std::pair<Date, Shared<void>>> waits_;
};

} // namespace kalto::testkit
