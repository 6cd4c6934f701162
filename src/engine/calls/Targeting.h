#pragma once

#include "core/calls/CallRules.h"
#include "engine/calls/ITargeting.h"
#include "engine/capture/IScreenAccess.h"
#include "platform/ScreenContent.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace kalto {

// What to film for a call: the call's window, or a display.
class Targeting final : public ITargeting {
  public:
    explicit Targeting(std::shared_ptr<IScreenAccess> screen);

    // The call's window in `content`: an on-screen ordinary window of the call's application (any
    // browser for a browser call) of at least minWidth x minHeight; for a browser call preferably
    // one showing a call page; the largest, the earlier one on equal areas.
    static std::optional<ScreenWindow> callWindow(const ScreenContent &content, const Call &call);
    // The display under the pointer, else the main display.
    static std::optional<ScreenDisplay> activeDisplay(const ScreenContent &content);
    // The target's text for the log.
    static QString description(const CaptureTarget &target);
    // A window title fit for one line: control characters (line breaks included) become blanks, so
    // that page text cannot forge lines of its own.
    static QString oneLine(const QString &title);
    QString describe(const CaptureTarget &target) const override { return description(target); }

    // The call's window, else the main display. Throws SaveFailure(failed) without screen content
    // or without any display.
    QCoro::Task<TargetChoice> target(Call call) override;

    // Re-aims a running capture at the presented display or at the call's window. Does nothing for
    // the manual recording's call, and while an earlier check still runs.
    QCoro::Task<void> follow(Call call, std::shared_ptr<ICapture> capture) override;

    bool following() const { return m_following; }

    // The call of a manual recording: app other, no link, sure, owned by the app "other". Its target
    // is always a display, and a capture of it is never re-aimed.
    static Call manualCall() {
        return Call{CallApp::other, std::nullopt, true, AudioOwner::ofApp(CallApp::other)};
    }

    static constexpr double minWidth = 320;
    static constexpr double minHeight = 200;

  private:
    std::shared_ptr<IScreenAccess> m_screen;
    bool m_following = false;
};

} // namespace kalto
