#pragma once

#include "core/calls/CallRules.h"
#include "platform/ScreenContent.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <optional>

namespace kalto {

// PROVISIONAL until the engine seams land.
struct CaptureTarget {
    enum class Kind { window, display };
    Kind kind = Kind::display;
    ScreenWindow window;
    ScreenDisplay display;
    static CaptureTarget ofWindow(const ScreenWindow &w) { return {Kind::window, w, {}}; }
    static CaptureTarget ofDisplay(const ScreenDisplay &d) { return {Kind::display, {}, d}; }
    bool operator==(const CaptureTarget &) const = default;
};
struct CaptureAimed {
    enum class Kind { window, display };
    Kind kind = Kind::display;
    quint32 id = 0;
    bool operator==(const CaptureAimed &) const = default;
};
class AimableCapture {
  public:
    virtual ~AimableCapture() = default;
    virtual std::optional<CaptureAimed> aimed() const = 0;
    virtual QCoro::Task<void> aim(CaptureTarget target, std::optional<qint64> excluding) = 0;
};
class ScreenAccess;

// What to film for a call: the call's window, or a display.
class Targeting {
  public:
    explicit Targeting(ScreenAccess &screen);

    struct Aim {
        CaptureTarget target;
        std::optional<qint64> own; // this process, left out of a display capture
    };

    // The call's window in `content`: an on-screen ordinary window of the call's application (any
    // browser for a browser call) of at least minWidth x minHeight; for a browser call preferably
    // one showing a call page; the largest, the earlier one on equal areas.
    static std::optional<ScreenWindow> callWindow(const ScreenContent &content, const Call &call);
    // The display under the pointer, else the main display.
    static std::optional<ScreenDisplay> activeDisplay(const ScreenContent &content);
    // The target's text for the log.
    static QString describe(const CaptureTarget &target);

    // The call's window, else the main display. Throws SaveFailure(failed) without screen content
    // or without any display.
    QCoro::Task<Aim> target(Call call);

    // Re-aims a running capture at the presented display or at the call's window. Does nothing for
    // the manual recording's call, and while an earlier check still runs.
    QCoro::Task<void> follow(Call call, AimableCapture &capture);

    bool following() const { return m_following; }

    static constexpr double minWidth = 320;
    static constexpr double minHeight = 200;

  private:
    ScreenAccess &m_screen;
    bool m_following = false;
};

} // namespace kalto
