#pragma once

#include <QCoreApplication>
#include <QCoroTask>
#include <QMetaObject>
#include <QPointer>

#include <coroutine>
#include <exception>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

namespace kalto {

// A result that many coroutines can wait for: settled once, with a value or an error. Waiters are
// resumed from the event loop of the thread that settles it, never inside settle() itself, so a
// result may be settled from a signal handler whose sender the waiters then delete. Copies share
// the result. Single-threaded: made, settled and awaited on one thread.
template <typename T> class Shared {
  public:
    Shared() : state_(std::make_shared<State>()) {}

    bool settled() const { return state_->settled; }
    // Whether both share one result.
    bool operator==(const Shared &other) const { return state_ == other.state_; }

    // The first settle wins; later ones do nothing.
    template <typename U = T>
    requires(!std::is_void_v<U>) void resolve(U value) {
        if (state_->settled)
            return;
        state_->value.emplace(std::move(value));
        finish();
    }
    template <typename U = T>
    requires std::is_void_v<U>
    void resolve() {
        if (state_->settled)
            return;
        finish();
    }
    void fail(std::exception_ptr error) {
        if (state_->settled)
            return;
        state_->error = std::move(error);
        finish();
    }

    // Gives the value (a copy) or throws the error, once settled.
    QCoro::Task<T> wait() const {
        const std::shared_ptr<State> state = state_;
        if (!state->settled)
            co_await Awaiter(state.get());
        if (state->error)
            std::rethrow_exception(state->error);
        if constexpr (!std::is_void_v<T>) {
            T copy = *state->value;
            co_return copy;
        }
    }

  private:
    struct Empty {};
    struct State {
        bool settled = false;
        std::optional<std::conditional_t<std::is_void_v<T>, Empty, T>> value;
        std::exception_ptr error;
        std::vector<std::coroutine_handle<>> waiting;
    };

    // Holds a plain pointer: g++ 12 may destroy a co_await operand's temporaries twice, so they must
    // have trivial destructors. The waiting frame keeps the state alive.
    struct Awaiter {
        explicit Awaiter(State *s) : state(s) {}
        State *state;
        bool await_ready() const noexcept { return state->settled; }
        void await_suspend(std::coroutine_handle<> h) { state->waiting.push_back(h); }
        void await_resume() const noexcept {}
    };

    void finish() {
        state_->settled = true;
        std::vector<std::coroutine_handle<>> waiting = std::exchange(state_->waiting, {});
        if (waiting.empty())
            return;
        // The state lives until the queued call has resumed every waiter.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [state = state_, waiting = std::move(waiting)] {
                (void)state;
                for (auto handle : waiting)
                    handle.resume();
            },
            Qt::QueuedConnection);
    }

    std::shared_ptr<State> state_;
};

} // namespace kalto
