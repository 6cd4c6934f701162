#pragma once

#include "core/sound/Turn.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace kalto {

// One stretch of speech found by a Segmenter, in seconds from the recording's start.
struct Phrase {
    double startSec = 0.0;
    double endSec = 0.0;

    bool operator==(const Phrase &) const = default;
};

// The speech detector of one side: takes the level of each 30 ms frame and cuts the stream into
// phrases. A phrase closes after `pauseSec` of silence or at `maxSec`, and counts only when it
// holds at least `minSpeechSec` of speech frames.
struct Segmenter {
    static constexpr double frameSec = 0.03; // one frame: 1440 samples at 48 kHz

    float threshold = 0.01f; // a frame whose level is at least this is speech
    double pauseSec = 0.9;
    double maxSec = 20.0;
    double minSpeechSec = 0.5;
    std::int64_t frames = 0; // frames in the open phrase; 0 when none is open
    std::int64_t speechFrames = 0;
    std::int64_t silentFrames = 0; // silent frames since the last speech frame
    double startSec = 0.0;         // start of the open phrase

    // One frame's level and start time. A level that is not a number counts as silence.
    std::optional<Phrase> push(float rms, double atSec);
    // Closes the open phrase, if any, at the end of the sound.
    std::optional<Phrase> flush();

  private:
    std::optional<Phrase> close();
};

// Root mean square of the samples, in 32-bit float (summed in order); 0 for none. A sample that is
// not finite counts as 0.
float rms(std::span<const float> samples);

// Merges a phrase of `who` (seconds from the recording's start) into a turn list ordered by `from`:
// it extends the side's latest turn when the phrase starts at most 1 s after that turn's end (and not
// before its start), otherwise it adds a turn rounded to one decimal, keeping the list ordered (turns
// with equal starts keep their order). A phrase whose times are not finite is ignored.
std::vector<Turn> addTurn(std::vector<Turn> turns, Side who, double from, double to);

namespace detail {
// addTurn in place, for a list already ordered by `from`: linear over a whole recording.
void mergeTurn(std::vector<Turn> &orderedTurns, Side who, double from, double to);
// x rounded to one decimal, halves away from zero on x times ten.
double oneDecimal(double x);
} // namespace detail

} // namespace kalto
