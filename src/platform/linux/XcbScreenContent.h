#pragma once

#include "platform/AppIdResolver.h"
#include "platform/ScreenContent.h"

#include <memory>

#include <QByteArray>

namespace kalto {

// The application id of a window through the process resolver that the sound side uses too: the
// owning process's Flatpak, snap or scope id, its executable names and WM_CLASS, then its parents.
// The resolver keeps a cache, so the returned function serialises its calls (listings run on pool
// threads).
WindowAppIdResolver
windowAppIdResolver(std::shared_ptr<AppIdResolver> resolver = std::make_shared<AppIdResolver>());

// Lists windows (EWMH), RandR monitors and the pointer of an X server, each time on a pool thread
// with a connection of its own.
class XcbScreenContent final : public ScreenContentSource {
  public:
    // `display` is the X display name; empty means $DISPLAY.
    explicit XcbScreenContent(WindowAppIdResolver resolver, QByteArray display = {});

    QCoro::Task<ScreenContentReply> content(bool onScreenOnly) override;

    // The enumeration itself, on the calling thread.
    static ScreenContentReply enumerate(const QByteArray &display, bool onScreenOnly,
                                        const WindowAppIdResolver &resolver, qint64 ownPid);

  private:
    WindowAppIdResolver resolver;
    QByteArray display;
};

} // namespace kalto
