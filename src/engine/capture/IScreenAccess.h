#pragma once

#include "platform/ScreenContent.h"

#include <QCoroTask>

#include <functional>
#include <optional>

namespace kalto {

// The process-wide screen gate. The first refusal by the screen-capture system closes it: nothing
// reads the screen again until the user presses Allow. Main thread only.
class IScreenAccess {
  public:
    virtual ~IScreenAccess() = default;

    // The shareable screen content (desktop windows left out; with `onScreenOnly`, only windows on
    // screen). None while the gate is closed (without asking the system) or when reading it failed,
    // in which case the gate closes.
    virtual QCoro::Task<std::optional<ScreenContent>> content(bool onScreenOnly) = 0;

    // Closes the gate, once: logs one line, clears this version's screen-check flag and calls the
    // onBlocked callback. A second call does nothing.
    virtual void block() = 0;
    virtual bool blocked() const = 0;
    // Opens the gate again (the user pressed Allow).
    virtual void reopen() = 0;

    // Called when the gate closes.
    virtual void setOnBlocked(std::function<void()> onBlocked) = 0;
};

} // namespace kalto
