#pragma once

#include <QCoroTask>
#include <QString>

#include <exception>

namespace kalto::test {

// Runs a task that may throw to its end and gives what it threw (empty when it did not):
// QCoro::waitFor never returns for a task that throws.
inline QCoro::Task<QString> failureOf(QCoro::Task<void> task) {
    QString failure;
    try {
        co_await std::move(task);
    } catch (const std::exception &e) {
        failure = QString::fromUtf8(e.what());
    }
    co_return failure;
}

} // namespace kalto::test
