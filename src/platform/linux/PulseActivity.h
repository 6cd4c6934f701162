#pragma once

#include "platform/AppIdResolver.h"
#include "platform/AudioActivity.h"

#include <functional>
#include <memory>

namespace kalto {

// AudioActivity on libpulse (PulseAudio, or PipeWire's pulse server). Runs on the main thread's
// event loop: the pulse main loop is glib's, which Qt's event dispatcher runs on Linux; when Qt was
// told not to use glib, the glib context is pumped by a timer instead. A subscription to the server's
// streams, sources and clients refreshes the table at every change, so reading it costs a copy.
// When the server goes away the table reads as "no data" and the backend reconnects every second.
class PulseActivity final : public AudioActivity {
  public:
    static constexpr int reconnectMs = 1000;
    static constexpr int refreshRetryMs = 200; // after a list that the server failed to give

    // `server`: a pulse server address; empty for the default (PULSE_SERVER or the user's server).
    explicit PulseActivity(AppIdResolver resolver = AppIdResolver{}, QString server = {});
    ~PulseActivity() override;
    PulseActivity(const PulseActivity &) = delete;
    PulseActivity &operator=(const PulseActivity &) = delete;

    // Connects; call once on the main thread. Never throws: an unreachable server reads as no data.
    void start();

    std::optional<std::vector<AudioProcess>> processes() const override;

    // Called on the main thread after every change of the table (tests and diagnostics).
    void setOnChanged(std::function<void()> onChanged);

    struct Impl;

  private:
    std::unique_ptr<Impl> d;
};

} // namespace kalto
