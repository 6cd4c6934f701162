#pragma once

#include "TestApp.h"

#include <QCoroTask>
#include <QElapsedTimer>
#include <QNetworkAccessManager>
#include <QThread>

#include <gtest/gtest.h>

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

// Ends the network clients of the test program's main thread in order before the process exits:
// replies deleted after a test live on in Qt's HTTP thread until it has handled their deletion,
// and a client deleted from the application's destructor may stop that thread first.
class NetworkTeardown : public ::testing::Environment {
  public:
    void TearDown() override {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QElapsedTimer clock;
        clock.start();
        while (clock.elapsed() < 50) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QThread::msleep(5);
        }
        const auto clients = testApp().findChildren<QNetworkAccessManager *>(Qt::FindDirectChildrenOnly);
        qDeleteAll(clients);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
};

inline void registerNetworkTeardown() {
    static const bool registered = [] {
        ::testing::AddGlobalTestEnvironment(new NetworkTeardown);
        return true;
    }();
    (void)registered;
}

// Runs a task to its end. QCoro::waitFor never returns when the task throws, so the task is
// wrapped in one that catches everything.
template <typename T> Settled<T> settle(QCoro::Task<T> task) {
    testApp();
    registerNetworkTeardown();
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
    Settled<T> settled = QCoro::waitFor(wrapped(std::move(task)));
    // Replies the task let go of are deleted now, while Qt's HTTP thread still runs.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return settled;
}

} // namespace kalto::standin
