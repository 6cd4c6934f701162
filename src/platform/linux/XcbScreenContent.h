#pragma once

#include "platform/ScreenContent.h"

#include <QByteArray>

namespace kalto {

// The application id of a window from core's alias table: WM_CLASS (class, then instance), then the
// executable of the owning process. Stands in until a fuller resolver is plugged in.
AppIdResolver tableAppIdResolver();

// Lists windows (EWMH), RandR monitors and the pointer of an X server, each time on a pool thread
// with a connection of its own.
class XcbScreenContent final : public ScreenContentSource {
  public:
    // `display` is the X display name; empty means $DISPLAY.
    explicit XcbScreenContent(AppIdResolver resolver, QByteArray display = {});

    QCoro::Task<ScreenContentReply> content(bool onScreenOnly) override;

    // The enumeration itself, on the calling thread.
    static ScreenContentReply enumerate(const QByteArray &display, bool onScreenOnly,
                                        const AppIdResolver &resolver, qint64 ownPid);

  private:
    AppIdResolver resolver;
    QByteArray display;
};

} // namespace kalto
