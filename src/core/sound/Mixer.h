#pragma once

#include "core/sound/Segmenter.h"
#include "core/sound/Turn.h"

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace kalto {

// Lays the 48 kHz mono blocks of both sides (host: the microphone, guests: the call's sound) on one
// sample clock whose index 0 is the recording's start, sums them into one mono track, and cuts each
// side into speech phrases and speaking turns. A plain value used from one queue only: no threads,
// locks or clocks of its own.
//
// Use: after every add(), call take(false) until it gives nothing and encode each chunk; at the end
// call take(true) until it gives nothing, then finish() once.
class Mixer {
  public:
    static constexpr double rate = 48000.0;
    // Blocks whose stamp is less than this far from where the side's previous block ended are laid
    // right after it, so jittery stamps give no gaps or overlaps.
    static constexpr std::int64_t snapSamples = 4800;
    // The longest a take waits for the slower side behind the faster one.
    static constexpr std::int64_t maxLagSamples = 14400;
    // The most one take hands out (10 s), so that a jump of the clock never needs a large buffer.
    static constexpr std::int64_t maxTakeSamples = 480000;
    // One analysis frame (30 ms).
    static constexpr std::int64_t frameSamples = 1440;

    // Mixed sound taken out of the mixer.
    struct Chunk {
        std::int64_t firstSample = 0; // clock index of samples[0]
        std::vector<float> samples;   // each within -1 and 1

        bool operator==(const Chunk &) const = default;
    };

    Mixer() = default;

    // Places a block of one side that starts `atSec` seconds after the recording's start; samples
    // of a side placed on the same clock index are summed, a sample that is not finite counts as 0.
    // An empty block only moves where the side's next block would continue.
    // Returns false, changing nothing, when the time is not finite or the block's clock indices do
    // not fit a signed 64-bit index.
    bool add(std::span<const float> samples, double atSec, Side side);

    // The next mixed stretch, at most maxTakeSamples long; none when nothing is ready. While
    // capturing (final false) it waits for the slower side, at most maxLagSamples behind the faster
    // one; final takes everything both sides delivered.
    std::optional<Chunk> take(bool final);

    // Hands back the samples of a chunk that was used up, so that a later take fills them again
    // instead of making a new buffer. Optional; large buffers are let go.
    void recycle(std::vector<float> &&samples);

    // Closes both sides' open phrases and gives the turns. Sound still waiting for a full frame is
    // not analysed.
    std::vector<Turn> finish();

    // The turns found so far, ordered by start.
    const std::vector<Turn> &turns() const { return turns_; }

  private:
    // The pending samples of one side from the clock index `next_` on, kept in fixed pages; a page
    // that no sample reached is silence and takes no memory, and so is the part of a page after the
    // last sample that reached it.
    class Pending {
      public:
        static constexpr std::int64_t pageSamples = 4096;

        // Samples of a side from one clock index on: `count` of them, silence when `samples` is null.
        struct Run {
            const float *samples = nullptr;
            std::int64_t count = 0;
        };

        // Sums the samples onto clock indices start, start + 1, ... (start >= 0).
        void add(std::int64_t start, std::span<const float> samples);
        // Room for the samples of clock indices index, index + 1, ... where nothing was added yet:
        // `count` of them, cut at the end of the page. The caller writes every one.
        float *fresh(std::int64_t index, std::int64_t &count);
        // The samples from clock index `index` (>= 0) on, at most `most` (> 0) and never past the
        // end of its page: what was added there, or a stretch of silence.
        Run at(std::int64_t index, std::int64_t most) const;
        // Frees the pages that lie wholly before clock index `index`.
        void dropBefore(std::int64_t index);

      private:
        struct Page {
            std::int64_t number = 0;          // covers clock indices number * pageSamples on
            std::int64_t reached = 0;         // samples [0, reached) hold sums, the rest nothing yet
            std::unique_ptr<float[]> samples; // pageSamples of them
        };
        // The page `number`, made when missing.
        Page &page(std::int64_t number);

        std::vector<Page> pages_;                     // ordered by number; a few at a time
        std::vector<std::unique_ptr<float[]>> spare_; // freed pages kept for reuse
    };

    // The stretch the next take(false) will give, already mixed by the add() that made it ready,
    // while that block was read (so that its samples are read once). Valid only until the next
    // add() or take(); the frames it ends are analysed by the take.
    struct Ahead {
        bool valid = false;
        std::int64_t end = 0; // the stretch is [next_, end)
        std::vector<float> samples;
        std::vector<std::array<float, 2>> frameSums; // of each frame it ends, in order
        std::array<float, 2> sums{};                 // of the frame still open at its end
        std::int64_t fill = 0;                       // samples of that frame
    };

    static std::size_t slot(Side side) { return side == Side::host ? 0 : 1; }
    // Where take(final) would end now, before its size limit.
    std::int64_t readyEnd(bool final) const;
    // Places a block of side `s` that starts at next_ where that side has nothing yet, and mixes
    // it with the other side into ahead_.
    void addMixingAhead(std::size_t s, std::span<const float> samples);
    // Lets go of what ahead_ holds.
    void dropAhead();
    // Mixes `count` samples into `out` and feeds them to the level of the current frame.
    void mix(float *out, const float *host, const float *guests, std::int64_t count);
    // Ends the current 30 ms frame: runs both sides' speech detection and merges their phrases.
    void endFrame();

    std::int64_t next_ = 0; // clock index of the first sample not yet taken out
    std::array<Pending, 2> pending_;
    std::array<std::optional<std::int64_t>, 2> ends_;    // one past the highest index a side reached
    std::array<std::optional<std::int64_t>, 2> cursors_; // where a side's next block would continue
    std::array<Segmenter, 2> segmenters_;
    std::array<float, 2> frameSums_{}; // sum of squares of the current frame so far, in order
    std::int64_t frameFill_ = 0;       // samples in the current frame so far
    std::int64_t framesDone_ = 0;      // frames analysed
    std::vector<Turn> turns_;
    std::vector<float> spareChunk_; // a used-up chunk's buffer, for the next take
    Ahead ahead_;
};

} // namespace kalto
