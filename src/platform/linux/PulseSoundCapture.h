#pragma once

#include "platform/SoundCapture.h"

#include <memory>

namespace kalto {

// SoundCapture on libpulse (PulseAudio, or PipeWire's pulse server). Two record streams of float32
// 48 kHz mono: the monitor of the default output (guests) and the default input (host), read on
// libpulse's own thread (a threaded main loop), cut into 10 ms blocks there and posted to the queue.
// The guests side follows a change of the default output; a side whose stream the server ends is
// opened again on the current default. A server that goes away is connected to again every
// reconnectMs (an attempt that has not connected within attemptLimitMs is dropped and made anew),
// saying so to onServerGone at each try, until a side records again (onServerBack) or the capture
// stops. Stopping first takes the sound the sources still hold (bounded by tailWaitMs).
class PulseSoundCapture final : public SoundCapture {
  public:
    static constexpr int startTimeoutMs = 10000;
    static constexpr int reopenDelayMs = 500;
    static constexpr int reconnectMs = 500;
    static constexpr int attemptLimitMs = 3000;
    // How much sound the server hands over at a time (cut into 10 ms blocks here): fewer wake-ups
    // for us and the server. Both sides' pieces arrive well within the mixer's wait for the slower side.
    static constexpr int fragmentMs = 100;
    // At stop, what a source still holds is asked for in pieces this small, and waited for at most
    // tailWaitMs; once the server confirmed, a side that sends nothing within tailGraceMs is not
    // waited for.
    static constexpr int tailFragmentMs = 10;
    static constexpr int tailGraceMs = 40;
    static constexpr int tailWaitMs = 250;

    // `server`: a pulse server address; empty for the default (PULSE_SERVER or the user's server).
    explicit PulseSoundCapture(QString server = {});
    ~PulseSoundCapture() override;
    PulseSoundCapture(const PulseSoundCapture &) = delete;
    PulseSoundCapture &operator=(const PulseSoundCapture &) = delete;

    QCoro::Task<void> start(SerialQueue &queue, Handlers handlers) override;
    bool hasHostSide() const override;
    void stop() override;

    struct Impl;

  private:
    std::shared_ptr<Impl> d;
};

} // namespace kalto
