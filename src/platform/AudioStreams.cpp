/*
 * Folds the separate record and playback streams into one row per pid and application id. Streams
 * that do not count are skipped before a row is looked up, so a process with none that count does
 * not appear.
 */
#include "platform/AudioStreams.h"

#include <algorithm>

namespace kalto {

std::vector<AudioProcess> AudioStreams::processes() const {
    std::vector<AudioProcess> out;
    auto entry = [&out](const Stream &s) -> AudioProcess & {
        for (AudioProcess &p : out)
            if (p.pid == s.pid && p.appId == s.appId)
                return p;
        out.push_back(AudioProcess{s.pid, s.appId, false, false});
        return out.back();
    };
    for (const auto &[index, s] : recorders) {
        if (s.internal || s.corked || !s.source)
            continue;
        // A source not yet in the map is skipped like a monitor, so its stream counts only once
        // the source's kind is known.
        const auto monitor = sourceIsMonitor.find(*s.source);
        if (monitor == sourceIsMonitor.end() || monitor->second)
            continue;
        entry(s).input = true;
    }
    for (const auto &[index, s] : players) {
        if (s.internal || s.corked)
            continue;
        entry(s).output = true;
    }
    // Rows arise in stream index order; sorting makes the result independent of it.
    std::sort(out.begin(), out.end(), [](const AudioProcess &a, const AudioProcess &b) {
        if (a.pid != b.pid)
            return a.pid < b.pid;
        return a.appId < b.appId;
    });
    return out;
}

} // namespace kalto
