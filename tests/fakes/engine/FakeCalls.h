#pragma once

#include "engine/calls/ICallWatcher.h"
#include "fakes/engine/Journal.h"
#include "fakes/engine/Pending.h"

namespace kalto::fakes {

// A call watcher driven by the test: it sets the watched call and sends events.
class FakeCallWatcher final : public ICallWatcher {
  public:
    explicit FakeCallWatcher(Journal &journal) : journal_(journal) {}
    void setOnEvent(std::function<void(const CallEvent &)> onEvent) override {
        onEvent_ = std::move(onEvent);
    }
    void start() override {
        journal_.add(QStringLiteral("watcher: start"));
        ++starts;
    }
    std::optional<Call> current() const override { return watched; }
    QCoro::Task<std::optional<CallPage>> callPage() override {
        journal_.add(QStringLiteral("watcher: call page"));
        if (holdPage) {
            Pending<std::optional<CallPage>> waiting = pageGate;
            std::optional<CallPage> later = co_await waiting.wait();
            co_return later;
        }
        std::optional<CallPage> result = page;
        co_return result;
    }

    // Sends an event as an observation would (when the Model has bound the callback).
    void send(const CallEvent &event) {
        if (onEvent_)
            onEvent_(event);
    }
    bool bound() const { return bool(onEvent_); }

    std::optional<Call> watched;
    std::optional<CallPage> page;
    int starts = 0;
    // When set, the call page lookups wait until the test resolves the gate.
    bool holdPage = false;
    Pending<std::optional<CallPage>> pageGate;

  private:
    Journal &journal_;
    std::function<void(const CallEvent &)> onEvent_;
};

// Browser tab addresses by script. "tabs: addresses".
class FakeBrowserTabs final : public IBrowserTabs {
  public:
    explicit FakeBrowserTabs(Journal &journal) : journal_(journal) {}
    QCoro::Task<QStringList> addresses() override {
        journal_.add(QStringLiteral("tabs: addresses"));
        if (hold) {
            Pending<QStringList> waiting = gate;
            QStringList later = co_await waiting.wait();
            co_return later;
        }
        QStringList result = tabs;
        co_return result;
    }
    QStringList tabs;
    // When set, the addresses wait until the test resolves the gate.
    bool hold = false;
    Pending<QStringList> gate;

  private:
    Journal &journal_;
};

} // namespace kalto::fakes
