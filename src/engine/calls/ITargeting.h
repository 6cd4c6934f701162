#pragma once

#include "core/calls/CallRules.h"
#include "engine/capture/ICapture.h"

#include <QCoroTask>
#include <QString>

#include <memory>
#include <optional>

namespace kalto {

// What to film for a call, and the app's own application, which the capture leaves out.
struct TargetChoice {
    CaptureTarget target;
    std::optional<OwnApp> own;

    bool operator==(const TargetChoice &) const = default;
};

// Capture targeting: picks the call's window or a display from the shareable screen content and
// keeps a running capture aimed at it. Main thread only.
class ITargeting {
  public:
    virtual ~ITargeting() = default;

    // What to film for `call`. Throws SaveFailure(failed) when the screen content cannot be read or
    // holds no display.
    virtual QCoro::Task<TargetChoice> target(Call call) = 0;
    // Re-aims `capture` when the user starts or stops presenting or the call's window changes.
    // Never throws.
    virtual QCoro::Task<void> follow(Call call, std::shared_ptr<ICapture> capture) = 0;
    // The target's text for the log ("screen 1 1512×982", "window com.google.Chrome “Weekly sync” 1280×720").
    virtual QString describe(const CaptureTarget &target) const = 0;
};

} // namespace kalto
