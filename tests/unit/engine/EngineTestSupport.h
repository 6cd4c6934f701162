#pragma once

// Pieces shared by the engine's unit tests of calls, targeting and the screen gate.
#include "engine/text/Log.h"
#include "fakes/FakeScreen.h"
#include "platform/ScreenContent.h"

#include <QCoro/QCoroTask>
#include <QStringList>

#include <coroutine>
#include <deque>
#include <utility>

namespace kalto::test {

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

inline ScreenWindow window(quint32 id, const QString &appId, const QString &title, double width, double height,
                           double x = 0, double y = 0) {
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

inline ScreenDisplay display(quint32 id, double x, double y, double width, double height, bool primary = false) {
    return ScreenDisplay{id, {x, y, width, height}, primary};
}

} // namespace kalto::test
