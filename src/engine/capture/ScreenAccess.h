#pragma once

#include "engine/capture/IScreenAccess.h"
#include "platform/ScreenContent.h"

#include <QCoro/QCoroTask>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kalto {

class Settings;

// The process-wide screen gate. The first refusal by the screen (no X server, a missing extension,
// an access error) closes it: nothing reads the screen again until the user presses Allow, the
// per-version screen-check flag is cleared and `onBlocked` tells the owner. Routine trouble, such as
// a window that vanishes while it is listed, is no refusal. Main thread only.
class ScreenAccess final : public IScreenAccess {
  public:
    ScreenAccess(std::shared_ptr<ScreenContentSource> source, Settings &settings);

    bool blocked() const override { return m_blocked; }
    // Closes the gate (once: a second call does nothing).
    void block() override;
    // Reopens the gate (the user pressed Allow).
    void reopen() override { m_blocked = false; }

    // Called when the gate closes.
    void setOnBlocked(std::function<void()> onBlocked) override { m_onBlocked = std::move(onBlocked); }

    // The user-defaults key of this version's screen check: "screenChecked-" and the short version.
    static QString buildKey();

    // The shareable content (desktop windows left out; with `onScreenOnly`, only windows on screen).
    // Nothing while the gate is closed (without asking the X server) or when the screen is refused,
    // which closes the gate.
    QCoro::Task<std::optional<ScreenContent>> content(bool onScreenOnly) override;

    static constexpr const char *blockedLine =
        "screen: the system refused it; nothing reads the screen until Allow";

  private:
    std::shared_ptr<ScreenContentSource> m_source;
    Settings &m_settings;
    bool m_blocked = false;
    std::function<void()> m_onBlocked;
};

} // namespace kalto
