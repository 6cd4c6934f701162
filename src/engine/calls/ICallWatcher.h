#pragma once

#include "core/calls/CallRules.h"

#include <QCoroTask>
#include <QStringList>

#include <functional>
#include <optional>

namespace kalto {

// The app's eye on the machine: every two seconds it observes which programs use the microphone
// and play sound (and, when a browser is involved, its call page) and turns that into call events.
// Main thread only.
class ICallWatcher {
  public:
    virtual ~ICallWatcher() = default;

    // Where the call events go; set once, before start.
    virtual void setOnEvent(std::function<void(const CallEvent &)> onEvent) = 0;
    // Starts the two-second observations; they run for the life of the app.
    virtual void start() = 0;
    // The call being watched now (the call watch's current call), if any.
    virtual std::optional<Call> current() const = 0;
    // The first call page shown in a browser window, or none (also when the screen may not be read).
    virtual QCoro::Task<std::optional<CallPage>> callPage() = 0;
};

// The addresses of the browsers' front tabs, to tell the user's own service pages from calls.
class IBrowserTabs {
  public:
    virtual ~IBrowserTabs() = default;
    // In the browsers' order; empty where no browser tells. Time-bounded; resumes on the main thread.
    virtual QCoro::Task<QStringList> addresses() = 0;
};

} // namespace kalto
