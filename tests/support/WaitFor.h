#pragma once

#include "support/Patience.h"

#include <QDeadlineTimer>
#include <QTest>

#include <functional>

namespace kalto::testkit {

// Runs the event loop until `done` holds or `ms` milliseconds have passed; true when it holds.
// (QTRY_COMPARE reports to QTest's own log, which a GoogleTest program does not read.)
inline bool waitFor(const std::function<bool()> &done, int ms = patienceMs) {
    const QDeadlineTimer deadline(ms);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QTest::qWait(10);
    }
    return true;
}

} // namespace kalto::testkit
