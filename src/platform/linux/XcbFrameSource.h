#pragma once

#include "platform/FrameSource.h"

#include <QByteArray>

#include <memory>

namespace kalto {

// Frames of an X server: a display through MIT-SHM, a window through Composite (else its rectangle of
// the root), the cursor drawn from XFIXES, this process's windows masked in display captures, and
// unchanged pictures skipped where DAMAGE says nothing changed (one frame a second is still sent, so
// the video keeps time). Grabbing runs on a thread of its own with its own connection.
class XcbFrameSource final : public FrameSource {
  public:
    // `display` is the X display name; empty means $DISPLAY.
    explicit XcbFrameSource(QByteArray display = {});
    ~XcbFrameSource() override;

    std::optional<FrameSourceError> start(const FrameTarget &target, const FrameSettings &settings) override;
    QCoro::Task<bool> aim(FrameTarget target) override;
    void stop() override;
    FrameQueue &frames() override;

    struct Counters {
        std::uint64_t grabbed = 0;  // changed pictures read from the server
        std::uint64_t repeated = 0; // unchanged pictures sent again, once a second
        std::uint64_t reused = 0;   // of those, sent from the buffer handed back, without a read
    };
    Counters counters() const;

    struct Worker;

  private:
    QByteArray display;
    std::shared_ptr<Worker> worker;
};

} // namespace kalto
