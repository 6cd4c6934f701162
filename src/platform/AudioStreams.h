#pragma once

#include "platform/AudioActivity.h"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

namespace kalto {

// The sound server's streams reduced to what decides microphone use and playing, with the rules
// that turn them into the table of AudioActivity. Pure: the backend feeds it, tests drive it.
struct AudioStreams {
    struct Stream {
        bool recording = false; // a record stream (source output); else a playing one (sink input)
        bool corked = false;
        bool internal = false;          // made by the server itself (no client), e.g. a loopback
        std::optional<uint32_t> source; // for a record stream: the source it records from
        int pid = 0;
        std::optional<QString> appId;
        bool operator==(const Stream &) const = default;
    };

    std::map<uint32_t, Stream> recorders;     // by source output index
    std::map<uint32_t, Stream> players;       // by sink input index
    std::map<uint32_t, bool> sourceIsMonitor; // by source index

    // A record stream counts as microphone use when it is not corked and its source is known not
    // to be a monitor; a playing stream counts when it is not corked. Internal streams never count.
    std::vector<AudioProcess> processes() const;
};

} // namespace kalto
