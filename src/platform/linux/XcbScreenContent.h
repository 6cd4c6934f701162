#pragma once

#include "platform/AppIdResolver.h"
#include "platform/ScreenContent.h"

#include <chrono>
#include <memory>

#include <QByteArray>

namespace kalto {

// The application id of a window through the process resolver that the sound side uses too: the
// owning process's Flatpak, snap or scope id, its executable names and WM_CLASS, then its parents.
// The resolver keeps a cache, so the returned function serialises its calls (listings run on pool
// threads).
WindowAppIdResolver
windowAppIdResolver(std::shared_ptr<AppIdResolver> resolver = std::make_shared<AppIdResolver>());

namespace xcb {
class Cutter;
}

// Lists windows (EWMH), RandR monitors and the pointer of an X server, each time on a thread of its
// own with a connection of its own. A listing that takes longer than the deadline (a hung or paused
// server) gives no content and no refusal; its connection is cut and its thread never holds up exit.
class XcbScreenContent final : public ScreenContentSource {
  public:
    static constexpr std::chrono::milliseconds defaultDeadline{5000};

    // `display` is the X display name; empty means $DISPLAY.
    explicit XcbScreenContent(WindowAppIdResolver resolver, QByteArray display = {},
                              std::chrono::milliseconds deadline = defaultDeadline);

    QCoro::Task<ScreenContentReply> content(bool onScreenOnly) override;

    // The enumeration itself, on the calling thread. With `cutter`, another thread may cut it short.
    static ScreenContentReply enumerate(const QByteArray &display, bool onScreenOnly,
                                        const WindowAppIdResolver &resolver, qint64 ownPid,
                                        xcb::Cutter *cutter = nullptr);

  private:
    WindowAppIdResolver resolver;
    QByteArray display;
    std::chrono::milliseconds deadline;
};

} // namespace kalto
