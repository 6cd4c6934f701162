#pragma once

#include "TestApp.h"

#include <QCoroTask>

#include <exception>
#include <optional>
#include <type_traits>

namespace kalto::standin {

// The outcome of a task run to its end on the calling thread: its value or what it threw.
template <typename T> struct Settled {
    std::optional<T> value;
    std::exception_ptr error;
};
template <> struct Settled<void> {
    bool done = false;
    std::exception_ptr error;
};

// Runs a task to its end. QCoro::waitFor never returns when the task throws, so the task is
// wrapped in one that catches everything.
template <typename T> Settled<T> settle(QCoro::Task<T> task) {
    testApp();
    auto wrapped = [](QCoro::Task<T> inner) -> QCoro::Task<Settled<T>> {
        Settled<T> result;
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(inner);
                result.done = true;
            } else {
                T value = co_await std::move(inner);
                result.value.emplace(std::move(value));
            }
        } catch (...) {
            result.error = std::current_exception();
        }
        co_return result;
    };
    return QCoro::waitFor(wrapped(std::move(task)));
}

} // namespace kalto::standin
