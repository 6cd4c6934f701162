// The Model's start-up against the stand-in service through the real service clients, and the real
// clock's waits and timers.
#include "engine/model/ServiceClients.h"
#include "engine/system/SystemClock.h"
#include "fakes/engine/ModelHarness.h"
#include "service/Settle.h"
#include "service/StandInService.h"
#include "support/Patience.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QObject>

#include <gtest/gtest.h>

namespace kalto {
namespace {

// Runs the event loop until `done` or the test's patience has run out.
bool waitUntil(const std::function<bool()> &done) {
    // The condition is tested before any events are run, so one that already holds returns at
    // once. A pass handles events for about 20 ms at most, which lets the deadline be looked at
    // again; the last `done()` still counts a condition met during the final pass.
    QElapsedTimer timer;
    timer.start();
    while (!done() && timer.elapsed() < testkit::patienceMs)
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return done();
}

TEST(ModelService, StartUpAsksTheServiceForTheProfileAndMeetings) {
    standin::testApp();
    standin::registerNetworkTeardown();
    standin::Service service;
    ASSERT_TRUE(service.listen());
    service.grant(QStringLiteral("token-A"));
    ModelHarness h;
    // The harness's fake service is replaced before launch, while the clock stays the harness's,
    // so the fixed `until` value expected below does not depend on the day the test runs.
    h.api = std::make_shared<ServiceClients>(h.clock);
    h.settings.store(QStringLiteral("apiBase"), service.base());
    h.settings.setScreenChecked(true);
    h.settings.setLoginItemSet(true);
    h.signIn->add(QStringLiteral("A"));
    h.signIn->add(QStringLiteral("B")); // its token is refused: its profile stays absent
    Model &m = h.launch();
    // A request reaching the service does not mean that the Model has handled the reply, hence the
    // second wait on the Model's own state.
    ASSERT_TRUE(waitUntil([&] { return !service.received(QStringLiteral("/recorder/upcoming")).isEmpty(); }));
    ASSERT_TRUE(waitUntil([&] { return m.upcoming().has_value(); }));

    QStringList asked;
    for (const auto &request : service.received())
        asked.append(QString::fromLatin1(request.method) + u' ' + request.path +
                     (request.query.isEmpty() ? QString() : u'?' + request.query) + u' ' +
                     QString::fromLatin1(request.header("Authorization").value_or(QByteArray())));
    // Both profiles are asked for first, each with its own account's token; the meetings are then
    // asked for with token-A alone, as A is the active account.
    EXPECT_EQ(asked, (QStringList{"GET /recorder/me Bearer token-A", "GET /recorder/me Bearer token-B",
                                  "GET /recorder/next Bearer token-A",
                                  "GET /recorder/upcoming?until=1700110800000 Bearer token-A"}));
    ASSERT_TRUE(m.me());
    EXPECT_EQ(m.me()->app, QStringLiteral("Stand-in Team"));
    EXPECT_FALSE(m.accounts()[1].me);
    // No next meeting is an empty optional, whereas `upcoming` holds an empty list: asked and
    // answered with nothing, unlike not answered yet.
    EXPECT_FALSE(m.next());
    EXPECT_TRUE(m.upcoming()->empty());
}

TEST(SystemClock, SleepsAndRepeats) {
    standin::testApp();
    SystemClock clock;
    const Date before = clock.now();
    EXPECT_LT(std::abs(before.secondsSince(Date::now())), 1.0);
    QObject context;
    int ticks = 0;
    clock.repeat(0.02, &context, [&] { ++ticks; });
    bool slept = false;
    // The clock and flag come in as parameters because a lambda's captures live in the lambda
    // object, not in the coroutine's frame.
    auto wait = [](SystemClock &c, bool &flag) -> QCoro::Task<void> {
        co_await c.sleep(0.05);
        flag = true;
    };
    wait(clock, slept);
    // The coroutine runs up to its first suspension, so a flag still unset shows that `sleep` gave
    // control back instead of blocking.
    EXPECT_FALSE(slept);
    ASSERT_TRUE(waitUntil([&] { return slept && ticks >= 2; }));
    EXPECT_GE(clock.now().secondsSince(before), 0.05);

    CancelToken cancel;
    bool cancelled = false;
    auto waitCancelled = [](SystemClock &c, CancelToken token, bool &flag) -> QCoro::Task<void> {
        try {
            co_await c.sleep(30, token);
        } catch (const Cancelled &) {
            flag = true;
        }
    };
    // The token is passed by value, so cancelling the original must reach the copy held by the
    // sleep. The flag is set only in the catch, so a sleep that merely ended would not pass.
    waitCancelled(clock, cancel, cancelled);
    cancel.cancel();
    EXPECT_TRUE(waitUntil([&] { return cancelled; }));
}

} // namespace
} // namespace kalto
