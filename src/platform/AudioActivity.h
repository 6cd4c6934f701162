#pragma once

#include <QString>
#include <optional>
#include <vector>

namespace kalto {

// One process that records from an input or plays sound, as the sound server sees it.
struct AudioProcess {
    int pid = 0;                  // 0 when the sound server does not know it
    std::optional<QString> appId; // reverse-DNS application id, when one could be found
    bool input = false;           // records from a source that is not a monitor, not corked
    bool output = false;          // plays into a sink, not corked
    bool operator==(const AudioProcess &) const = default;
};

// The live table of which processes use the microphone or play sound. Lives on the main
// thread and is kept up to date by the sound server's notifications, so reading it is cheap.
class AudioActivity {
  public:
    virtual ~AudioActivity() = default;

    // The processes that record or play right now, one entry per (pid, appId), in a stable order
    // (by pid, then appId). This process's own streams are listed too (a running capture records
    // the default input): the reader leaves its own pid out.
    //
    // No value means "no data": the sound server is not reachable (not yet connected, gone,
    // restarting), which is not the same as silence. A reader that decides when a call ends must
    // not take it for an empty table, or a restart of the sound server would end the call: it
    // should keep its last observation while there is no data, and only after a long outage
    // (longer than any restart, e.g. 30 s) go on as if nothing recorded or played.
    virtual std::optional<std::vector<AudioProcess>> processes() const = 0;
};

} // namespace kalto
