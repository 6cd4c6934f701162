#pragma once

// Pieces shared by the engine's unit tests of calls, targeting and the screen gate.
#include "engine/capture/ICapture.h"
#include "engine/system/IClock.h"
#include "engine/text/Log.h"
#include "fakes/FakeScreen.h"
#include "platform/ScreenContent.h"

#include <QCoro/QCoroTask>
#include <QPointer>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <exception>
#include <memory>
#include <utility>
#include <vector>

namespace kalto::test {

// Application ids of a call application and of a browser.
inline const QString zoomId = QStringLiteral("us.zoom.xos");
inline const QString chromeId = QStringLiteral("com.google.Chrome");

// A point where a fake waits until the test lets it go.
class Gate {
  public:
    bool closed = false;

    auto operator co_await() {
        struct Awaiter {
            Gate &gate;
            bool await_ready() const { return !gate.closed; }
            void await_suspend(std::coroutine_handle<> h) { gate.waiting.push_back(h); }
            void await_resume() const {}
        };
        return Awaiter{*this};
    }
    // Opens the gate and resumes every waiter.
    void open() {
        closed = false;
        while (!waiting.empty()) {
            auto h = waiting.front();
            waiting.pop_front();
            h.resume();
        }
    }
    bool hasWaiters() const { return !waiting.empty(); }

  private:
    std::deque<std::coroutine_handle<>> waiting;
};

// Screen content that can be held at a gate before it answers.
class GatedScreenContent final : public ScreenContentSource {
  public:
    FakeScreenContent inner;
    Gate gate;

    QCoro::Task<ScreenContentReply> content(bool onScreenOnly) override {
        co_await gate;
        ScreenContentReply reply = co_await inner.content(onScreenOnly);
        co_return reply;
    }
    int requests() const { return inner.requests; }
    void set(ScreenContent content) { inner.reply = {std::move(content), std::nullopt, {}}; }
};

// Collects the log's messages while it lives.
class LogLines {
  public:
    LogLines() {
        Log::setFolder(QString());
        Log::setObserver([this](const QString &m) { lines.append(m); });
    }
    ~LogLines() { Log::setObserver({}); }
    LogLines(const LogLines &) = delete;
    LogLines &operator=(const LogLines &) = delete;
    QStringList lines;
};

// A clock that moves only when the test says so. Sleeps end at once unless the gate is closed or
// the test makes them fail; repeating timers fire when the test fires them.
class TestClock final : public IClock {
  public:
    Date current{1'700'000'000'000.0};
    Gate sleepGate;
    bool interruptSleeps = false;
    std::vector<double> slept;

    Date now() const override { return current; }
    QCoro::Task<void> sleep(double seconds, CancelToken cancel = CancelToken()) override {
        slept.push_back(seconds);
        if (interruptSleeps || cancel.cancelled())
            throw Cancelled();
        co_await sleepGate;
    }
    void repeat(double seconds, QObject *context, std::function<void()> tick) override {
        repeaters.push_back({seconds, context, std::move(tick)});
    }
    void advance(double seconds) { current = current.addingSeconds(seconds); }
    // Fires every timer whose context still exists; gives how many fired.
    int fire() {
        int fired = 0;
        for (auto &r : repeaters)
            if (r.context) {
                r.tick();
                ++fired;
            }
        return fired;
    }
    std::vector<double> intervals() const {
        std::vector<double> out;
        for (const auto &r : repeaters)
            out.push_back(r.seconds);
        return out;
    }

  private:
    struct Repeater {
        double seconds;
        QPointer<QObject> context;
        std::function<void()> tick;
    };
    std::vector<Repeater> repeaters;
};

// A capture that records what it is asked to do.
class TestCapture final : public ICapture {
  public:
    QString path;
    bool withVideo = true;
    std::exception_ptr beginError; // what begin throws
    Gate aimGate;                  // holds aim() while closed
    std::optional<CaptureAimed> current;
    std::vector<CaptureTarget> begun;
    std::vector<CaptureTarget> aims;
    std::optional<OwnApp> lastExcluding;
    QList<ScreenDisplay> displays;
    int ends = 0;
    CaptureResult result{3.5, {}};

    void setOnBroken(OnBroken onBroken) override { broken = std::move(onBroken); }
    void setDisplays(QList<ScreenDisplay> d) override { displays = std::move(d); }
    std::function<void(TestCapture &)> onBegin;
    QCoro::Task<void> begin(Target target, std::optional<OwnApp> excluding) override {
        begun.push_back(target);
        if (onBegin)
            onBegin(*this);
        lastExcluding = excluding;
        if (beginError)
            std::rethrow_exception(beginError);
        current = aimOf(target);
        co_return;
    }
    QCoro::Task<void> aim(Target target, std::optional<OwnApp> excluding) override {
        aims.push_back(target);
        lastExcluding = excluding;
        co_await aimGate;
        current = aimOf(target);
    }
    QCoro::Task<Result> end() override {
        ++ends;
        CaptureResult r = result;
        co_return r;
    }
    std::optional<Aimed> aimed() const override { return current; }

    static CaptureAimed aimOf(const CaptureTarget &t) {
        if (const auto *w = t.windowOf())
            return {CaptureAimed::Kind::window, w->id};
        return {CaptureAimed::Kind::display, t.displayOf()->id};
    }
    OnBroken broken;
};

// Makes TestCaptures and keeps them.
class TestCaptureFactory final : public ICaptureFactory {
  public:
    std::vector<std::shared_ptr<TestCapture>> made;
    std::function<void(TestCapture &)> prepare; // called on each new capture
    std::function<void(TestCapture &)> onBegin; // called as each capture begins

    std::shared_ptr<ICapture> make(const QString &videoPath, bool withVideo) override {
        auto c = std::make_shared<TestCapture>();
        c->path = videoPath;
        c->withVideo = withVideo;
        c->onBegin = onBegin;
        if (prepare)
            prepare(*c);
        made.push_back(c);
        return c;
    }
};

inline ScreenWindow window(quint32 id, const QString &appId, const QString &title, double width,
                           double height, double x = 0, double y = 0) {
    ScreenWindow w;
    w.id = id;
    if (!appId.isEmpty())
        w.appId = appId;
    w.title = title;
    w.frame = {x, y, width, height};
    w.normalLayer = true;
    w.onScreen = true;
    w.types = {QStringLiteral("normal")};
    return w;
}

inline ScreenDisplay display(quint32 id, double x, double y, double width, double height,
                             bool primary = false) {
    return ScreenDisplay{id, {x, y, width, height}, primary};
}

} // namespace kalto::test
