#pragma once

#include <QCoroTask>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kalto::fakes {

// A reply that a test hands over when it chooses. Whoever awaits wait() is resumed inside
// resolve() or fail(), on the test's own call stack, so a test drives each interleaving step by step.
template <typename T> class Pending {
  public:
    using Value = std::conditional_t<std::is_void_v<T>, bool, T>;

    Pending() : state_(std::make_shared<State>()) {}

    bool done() const { return state_->done; }
    // How many coroutines wait for it now.
    std::size_t waiting() const { return state_->waiters.size(); }

    template <typename U = T>
    requires(!std::is_void_v<U>) void resolve(U value) {
        if (state_->done)
            return;
        state_->value.emplace(std::move(value));
        finish();
    }
    template <typename U = T>
    requires std::is_void_v<U>
    void resolve() {
        if (state_->done)
            return;
        state_->value.emplace(true);
        finish();
    }
    void fail(std::exception_ptr error) {
        if (state_->done)
            return;
        state_->error = std::move(error);
        finish();
    }
    template <typename E> void failWith(E error) { fail(std::make_exception_ptr(std::move(error))); }

    // Waits for the reply; throws what fail() was given.
    QCoro::Task<T> wait() const { return waitOn(state_); }

  private:
    struct State {
        bool done = false;
        std::optional<Value> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiters;
    };

    class Awaiter {
      public:
        explicit Awaiter(std::shared_ptr<State> state) : state_(std::move(state)) {}
        bool await_ready() const noexcept { return state_->done; }
        void await_suspend(std::coroutine_handle<> handle) { state_->waiters.push_back(handle); }
        void await_resume() const noexcept {}

      private:
        std::shared_ptr<State> state_;
    };

    static QCoro::Task<T> waitOn(std::shared_ptr<State> state) {
        Awaiter awaiter(state);
        co_await awaiter;
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) {
            T value = *state->value;
            co_return value;
        }
    }

    void finish() {
        state_->done = true;
        std::vector<std::coroutine_handle<>> waiters = std::move(state_->waiters);
        state_->waiters.clear();
        for (std::coroutine_handle<> h : waiters)
            h.resume();
    }

    std::shared_ptr<State> state_;
};

} // namespace kalto::fakes
