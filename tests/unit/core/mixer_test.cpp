/*
 * Tests the path from blocks of sound to a mixed tape and a list of speaking turns. Mixer::add
 * places stamped blocks of the two sides on a 48000 per second sample clock, take() hands out the
 * clamped sum in order and in bounded chunks, and finish() returns the turns once the final take
 * is done. Segmenter, which finds phrases in frames of 0.03 s, and addTurn, which merges them into
 * turns, are also tested alone. Most sounds are constant levels with exact binary fractions, so
 * results can be compared with ==. The last tests use generated sound and compare whole runs with
 * each other or with a sample-by-sample reference.
 */
#include "core/sound/Mixer.h"
#include "core/sound/Segmenter.h"

#include <gtest/gtest.h>

#include "support/SpeechSound.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

using namespace kalto;

namespace kalto {
// gtest finds PrintTo by the namespace of its argument, so these two must stay in kalto; elsewhere
// a failure would print raw bytes.
void PrintTo(const Turn &t, std::ostream *os) {
    *os << sideText(t.who).toStdString() << " " << t.from << "-" << t.to;
}
void PrintTo(const Phrase &p, std::ostream *os) {
    *os << p.startSec << "-" << p.endSec;
}
} // namespace kalto

namespace {

constexpr float notANumber = std::numeric_limits<float>::quiet_NaN();
constexpr float inf = std::numeric_limits<float>::infinity();

std::vector<float> level(std::size_t n, float value) {
    return std::vector<float>(n, value);
}

// The stamp in seconds for a sample index. Mixer rounds stamps to the nearest sample, so the small
// error of the division does not matter.
double at(std::int64_t sample) {
    return static_cast<double>(sample) / Mixer::rate;
}

// Takes until nothing comes and appends the chunks to `tape`, checking that they follow on
// without gap and stay within the size limit and the range -1..1.
void drain(Mixer &mixer, bool final, std::vector<float> &tape) {
    // The tape must hold everything taken from this mixer since sample 0, because its length is
    // what the next firstSample is checked against. Callers may drain several times into the same
    // tape.
    while (auto chunk = mixer.take(final)) {
        EXPECT_EQ(chunk->firstSample, static_cast<std::int64_t>(tape.size()));
        EXPECT_FALSE(chunk->samples.empty());
        EXPECT_LE(static_cast<std::int64_t>(chunk->samples.size()), Mixer::maxTakeSamples);
        // Written with >= and <= so that a value that is not a number fails too. ASSERT leaves
        // only this function, not the calling test.
        for (float v : chunk->samples)
            ASSERT_TRUE(v >= -1.0f && v <= 1.0f) << v;
        tape.insert(tape.end(), chunk->samples.begin(), chunk->samples.end());
    }
}

std::vector<float> drained(Mixer &mixer) {
    std::vector<float> tape;
    drain(mixer, true, tape);
    return tape;
}

// One planned call of add(): n samples of one value, stamped atSec.
struct Block {
    Side side;
    double atSec;
    std::size_t n;
    float value;
};

// Half open: from is included and to is not.
struct Stretch {
    std::int64_t from;
    std::int64_t to;
    float value;
};

} // namespace

// ---- Placing blocks on the clock ----

TEST(MixerPlacement, BlocksLandOnTheClock) {
    struct Case {
        const char *name;
        std::vector<Block> blocks;
        std::int64_t length;       // samples taken out in all
        std::vector<Stretch> runs; // everything else is silence
    };
    // In the first case 0.0199 s is sample 955, 5 before the cursor at 960, so the block is laid
    // at 960..1920. The stamp 0.5 s is 24000, which is 22080 past the cursor, and opens a gap. A
    // side's first block has no cursor to snap to: -0.01 s lands at -480, and just 480 of its 960
    // samples remain.
    const std::vector<Case> cases = {
        {"jitter is laid back to back, a 0.5 s stamp leaves a gap",
         {{Side::host, 0.0, 960, 0.125f}, {Side::host, 0.0199, 960, 0.25f}, {Side::host, 0.5, 960, 0.375f}},
         24960,
         {{0, 960, 0.125f}, {960, 1920, 0.25f}, {24000, 24960, 0.375f}}},
        {"a stamp 4799 samples early still follows on",
         {{Side::host, 0.0, 4800, 0.125f}, {Side::host, at(1), 100, 0.25f}},
         4900,
         {{0, 4800, 0.125f}, {4800, 4900, 0.25f}}},
        {"a stamp 4799 samples late still follows on",
         {{Side::host, 0.0, 960, 0.125f}, {Side::host, at(5759), 100, 0.25f}},
         1060,
         {{0, 960, 0.125f}, {960, 1060, 0.25f}}},
        {"a stamp 4800 samples late leaves a gap",
         {{Side::host, 0.0, 960, 0.125f}, {Side::host, at(5760), 100, 0.25f}},
         5860,
         {{0, 960, 0.125f}, {5760, 5860, 0.25f}}},
        {"a backward jump of 4800 samples is summed onto pending samples",
         {{Side::host, 0.0, 9600, 0.125f}, {Side::host, 0.1, 9600, 0.25f}},
         14400,
         {{0, 4800, 0.125f}, {4800, 9600, 0.375f}, {9600, 14400, 0.25f}}},
        {"a backward block inside pending samples keeps the side's end",
         {{Side::host, 0.0, 9600, 0.125f}, {Side::host, 0.1, 960, 0.25f}},
         9600,
         {{0, 4800, 0.125f}, {4800, 5760, 0.375f}, {5760, 9600, 0.125f}}},
        {"positions round halves away from zero",
         {{Side::guests, at(0) + 2.5 / 48000.0, 1, 0.5f}},
         4,
         {{3, 4, 0.5f}}},
        {"both sides are summed",
         {{Side::host, 0.0, 960, 0.25f}, {Side::guests, 0.01, 960, 0.5f}},
         1440,
         {{0, 480, 0.25f}, {480, 960, 0.75f}, {960, 1440, 0.5f}}},
        {"what lies before the start is late", {{Side::host, -0.01, 960, 0.125f}}, 480, {{0, 480, 0.125f}}},
        {"each side snaps to its own cursor",
         {{Side::host, 0.0, 960, 0.125f}, {Side::guests, 0.5, 960, 0.25f}, {Side::host, 0.0199, 960, 0.125f}},
         24960,
         {{0, 1920, 0.125f}, {24000, 24960, 0.25f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mixer mixer;
        // The samples are a temporary that is gone after the call, so the mixer has to keep its
        // own copy until they are taken.
        for (const Block &b : c.blocks)
            EXPECT_TRUE(mixer.add(level(b.n, b.value), b.atSec, b.side));
        const std::vector<float> tape = drained(mixer);
        // ASSERT protects the fills below: on a shorter tape the stretches would write past its
        // end.
        ASSERT_EQ(static_cast<std::int64_t>(tape.size()), c.length);
        std::vector<float> expected(tape.size(), 0.0f);
        for (const Stretch &r : c.runs)
            std::fill(expected.begin() + r.from, expected.begin() + r.to, r.value);
        EXPECT_EQ(tape, expected);
    }
}

TEST(MixerPlacement, LateBlocksOnlyMoveTheCursor) {
    Mixer mixer;
    // One block at 1.0 s covers 48000..48960, so the final drain pays out 48000 samples of silence
    // and then the 960.
    ASSERT_TRUE(mixer.add(level(960, 0.25f), 1.0, Side::host));
    std::vector<float> tape;
    drain(mixer, true, tape);
    ASSERT_EQ(tape.size(), 48960u);

    // Wholly before the taken-out stretch: dropped, nothing to take, but the cursor is now 44160.
    ASSERT_TRUE(mixer.add(level(960, 0.5f), at(43200), Side::host));
    EXPECT_FALSE(mixer.take(false));
    EXPECT_FALSE(mixer.take(true));

    // Stamped 4000 after that cursor: laid at 44160, so its first 4800 samples are late.
    ASSERT_TRUE(mixer.add(level(9600, 0.125f), at(48160) + 1e-9, Side::host));
    drain(mixer, true, tape);
    ASSERT_EQ(tape.size(), 53760u);
    EXPECT_TRUE(std::all_of(tape.begin() + 48960, tape.end(), [](float v) { return v == 0.125f; }));
}

TEST(MixerPlacement, AnEmptyBlockMovesOnlyItsCursor) {
    // Stamped ahead, an empty block must not make the mixer pay out silence up to its stamp (the
    // real blocks that follow would then be dropped as late).
    Mixer mixer;
    ASSERT_TRUE(mixer.add({}, 1.0, Side::host));
    EXPECT_FALSE(mixer.take(false));
    // The empty block left the host's cursor at 48000. Sample 0 is much more than 4800 behind it,
    // so this block lands at 0 instead of snapping forward.
    ASSERT_TRUE(mixer.add(level(960, 0.25f), 0.0, Side::host));
    ASSERT_TRUE(mixer.add(level(960, 0.125f), 0.0, Side::guests));
    // Both sides reach 960, so a take that is not final can go that far without waiting.
    const auto chunk = mixer.take(false);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->firstSample, 0);
    EXPECT_EQ(chunk->samples, level(960, 0.375f));
    EXPECT_FALSE(mixer.take(false));
    EXPECT_FALSE(mixer.take(true));
}

TEST(MixerPlacement, TimesOffTheClockAreRejectedWithoutChange) {
    // 1e15 s times 48000 is 4.8e19, beyond the 9.2e18 a signed 64-bit position can hold.
    const double unplaceable[] = {std::nan(""), HUGE_VAL, -HUGE_VAL, 1e15, -1e15};
    // The largest stamp whose position fits: 2^63 - 2048, so only 2047 samples fit after it.
    const double nearEnd = 192153584101141.12;

    // Both mixers get the same good blocks, and only one also gets the refused ones in between.
    // Equal tapes at the end show that a refusal left neither samples nor a moved cursor behind.
    Mixer reference;
    Mixer tested;
    for (Mixer *m : {&reference, &tested}) {
        ASSERT_TRUE(m->add(level(960, 0.25f), 0.0, Side::host));
        ASSERT_TRUE(m->add(level(480, 0.125f), 0.0, Side::guests));
    }
    for (double t : unplaceable) {
        EXPECT_FALSE(tested.add(level(960, 0.5f), t, Side::host)) << t;
        EXPECT_FALSE(tested.add(level(960, 0.5f), t, Side::guests)) << t;
    }
    // 2048 samples would end at 2^63, one past the largest 64-bit value, so the end of a block is
    // checked as well as its start.
    EXPECT_FALSE(tested.add(level(2048, 0.5f), nearEnd, Side::host));
    for (Mixer *m : {&reference, &tested}) {
        // These stamps, samples 955 and 475, snap only if the cursors still stand at 960 and 480,
        // so a cursor moved by a refused block would show on the tape.
        ASSERT_TRUE(m->add(level(960, 0.25f), 0.0199, Side::host));
        ASSERT_TRUE(m->add(level(480, 0.125f), 0.0099, Side::guests));
    }
    EXPECT_EQ(drained(tested), drained(reference));

    // The 2047 samples that do fit are accepted. The first take must still start at 0 and stay
    // within the size limit, so the huge gap comes out piece by piece. A full drain would not end
    // in practice, hence the single take.
    Mixer farOut;
    EXPECT_TRUE(farOut.add(level(2047, 0.5f), nearEnd, Side::host));
    const auto chunk = farOut.take(false);
    ASSERT_TRUE(chunk);
    EXPECT_EQ(chunk->firstSample, 0);
    EXPECT_EQ(static_cast<std::int64_t>(chunk->samples.size()), Mixer::maxTakeSamples);
}

// ---- Taking mixed sound out ----

TEST(MixerTake, OneSideAloneTrailsByTheLag) {
    Mixer mixer;
    std::int64_t next = 0;
    for (std::int64_t i = 0; i < 100; ++i) {
        ASSERT_TRUE(mixer.add(level(480, 0.25f), at(i * 480), Side::guests));
        const std::int64_t guestsEnd = (i + 1) * 480;
        const auto chunk = mixer.take(false);
        // The first 30 blocks end at 14400 at most, so nothing is ready. Block i = 30 ends at
        // 14880 and releases 480 samples, and from then on each block releases 480.
        if (guestsEnd - Mixer::maxLagSamples <= next) {
            EXPECT_FALSE(chunk) << i;
            continue;
        }
        ASSERT_TRUE(chunk) << i;
        EXPECT_EQ(chunk->firstSample, next);
        next += static_cast<std::int64_t>(chunk->samples.size());
        EXPECT_EQ(next, guestsEnd - Mixer::maxLagSamples);
        EXPECT_TRUE(
            std::all_of(chunk->samples.begin(), chunk->samples.end(), [](float v) { return v == 0.25f; }));
        // A second take without new sound gives nothing: the first has gone as far as the lag
        // allows.
        EXPECT_FALSE(mixer.take(false));
    }
    // The final take drops the lag and hands out the remaining 33600..48000.
    const auto last = mixer.take(true);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->firstSample, next);
    EXPECT_EQ(last->firstSample + static_cast<std::int64_t>(last->samples.size()), 48000);
    EXPECT_FALSE(mixer.take(true));
    EXPECT_FALSE(mixer.take(false));
}

TEST(MixerTake, WaitsForTheSlowerSideUpToTheLag) {
    Mixer mixer;
    std::vector<float> tape;
    ASSERT_TRUE(mixer.add(level(9600, 0.25f), 0.0, Side::host));
    ASSERT_TRUE(mixer.add(level(4800, 0.125f), 0.0, Side::guests));
    // The host is at 9600 and the guests at 4800. The host leads by less than the lag, so the take
    // stops where the slower side ends.
    drain(mixer, false, tape);
    EXPECT_EQ(tape, level(4800, 0.375f));

    // The host runs 24000 samples ahead: the take goes to 33600 - 14400, guests or not.
    ASSERT_TRUE(mixer.add(level(24000, 0.25f), 0.2, Side::host));
    drain(mixer, false, tape);
    EXPECT_EQ(tape.size(), 19200u);

    // The guests' block for 4800..24000 follows on its cursor; only 19200..24000 is still wanted.
    ASSERT_TRUE(mixer.add(level(19200, 0.125f), 0.1, Side::guests));
    drain(mixer, true, tape);
    std::vector<float> expected = level(4800, 0.375f);
    // resize fills only what it adds, so each call states where a stretch ends and its value.
    expected.resize(19200, 0.25f);
    expected.resize(24000, 0.375f);
    expected.resize(33600, 0.25f);
    EXPECT_EQ(tape, expected);
}

TEST(MixerTake, ClampsAndCountsNonFiniteAsSilence) {
    // Samples that are not finite count as silence on their own side. Two huge but finite samples,
    // 3e38 on each side, are different: they still come out as 1.0, although their float sum would
    // be infinite.
    struct Case {
        float host;
        float guests;
        float mixed;
    };
    const Case cases[] = {
        {0.8f, 0.5f, 1.0f},       {-0.9f, -0.4f, -1.0f}, {0.25f, 0.5f, 0.75f},   {1.0f, 0.0f, 1.0f},
        {notANumber, 0.5f, 0.5f}, {inf, 0.25f, 0.25f},   {-inf, -0.25f, -0.25f}, {0.5f, notANumber, 0.5f},
        {3e38f, 3e38f, 1.0f},     {-3e38f, 0.0f, -1.0f},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.host << " + " << c.guests);
        Mixer mixer;
        ASSERT_TRUE(mixer.add(level(1440, c.host), 0.0, Side::host));
        ASSERT_TRUE(mixer.add(level(1440, c.guests), 0.0, Side::guests));
        EXPECT_EQ(drained(mixer), level(1440, c.mixed));
    }

    // Two huge blocks summed on one side overflow to infinity: that counts as silence, and the
    // sum of the sides never leaves the range.
    Mixer mixer;
    // The second block is stamped 4800, exactly 4800 before the cursor at 9600, so it is added on
    // 4800..9600 rather than appended. There the host overflows and only the guests' -0.5 remains;
    // elsewhere 3e38 - 0.5 is clamped to 1.
    ASSERT_TRUE(mixer.add(level(9600, 3e38f), 0.0, Side::host));
    ASSERT_TRUE(mixer.add(level(9600, 3e38f), 0.1, Side::host));
    ASSERT_TRUE(mixer.add(level(14400, -0.5f), 0.0, Side::guests));
    std::vector<float> expected(14400, 1.0f);
    std::fill(expected.begin() + 4800, expected.begin() + 9600, -0.5f);
    EXPECT_EQ(drained(mixer), expected);
}

TEST(MixerTake, EachTakeMixesEverythingAddedBeforeIt) {
    // The guests' block makes 0..9600 ready for a take; what happens before that take decides
    // what it gives.
    struct Case {
        const char *name;
        std::vector<Block> more; // after the two blocks below
        bool final;
        std::vector<Stretch> runs; // the whole tape
    };
    const std::vector<Case> cases = {
        {"nothing", {}, false, {{0, 9600, 0.375f}}},
        {"a guests' block laid back inside the stretch is summed",
         {{Side::guests, 0.05, 2400, 0.5f}},
         false,
         {{0, 2400, 0.375f}, {2400, 4800, 0.875f}, {4800, 9600, 0.375f}}},
        {"a host block laid back inside the stretch is summed",
         {{Side::host, 0.05, 2400, -0.5f}},
         false,
         {{0, 2400, 0.375f}, {2400, 4800, -0.125f}, {4800, 9600, 0.375f}}},
        {"a block that is refused changes nothing",
         {{Side::host, notANumber, 2400, -0.5f}},
         false,
         {{0, 9600, 0.375f}}},
        {"a final take goes on to the host's end", {}, true, {{0, 9600, 0.375f}, {9600, 14400, 0.25f}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Mixer mixer;
        std::vector<float> tape;
        // 14400 samples from the host alone are exactly the lag, so nothing is ready yet, as the
        // empty tape confirms.
        ASSERT_TRUE(mixer.add(level(14400, 0.25f), 0.0, Side::host));
        drain(mixer, false, tape);
        ASSERT_TRUE(tape.empty());
        ASSERT_TRUE(mixer.add(level(9600, 0.125f), 0.0, Side::guests));
        // add() is expected to refuse only the block whose stamp is not a number.
        for (const Block &b : c.more)
            EXPECT_EQ(mixer.add(level(b.n, b.value), b.atSec, b.side), !std::isnan(b.atSec));
        drain(mixer, c.final, tape);
        // The runs must be listed in order and join up from 0, since only their ends are used.
        std::vector<float> expected;
        for (const Stretch &r : c.runs)
            expected.resize(static_cast<std::size_t>(r.to), r.value);
        EXPECT_EQ(tape, expected);
    }
}

// Covers a mixer that was never fed and one that has been emptied. When both sides end at the same
// sample, take(false) already gives everything, and a final take finds nothing more.
TEST(MixerTake, NothingNewGivesNone) {
    Mixer mixer;
    EXPECT_FALSE(mixer.take(false));
    EXPECT_FALSE(mixer.take(true));
    ASSERT_TRUE(mixer.add(level(480, 0.25f), 0.0, Side::host));
    ASSERT_TRUE(mixer.add(level(480, 0.25f), 0.0, Side::guests));
    EXPECT_TRUE(mixer.take(false));
    EXPECT_FALSE(mixer.take(false));
    EXPECT_FALSE(mixer.take(true));
}

TEST(MixerTake, AnHourJumpComesOutInBoundedPiecesAtTheRightPlace) {
    const std::int64_t jump = 3600 * 48000;
    Mixer mixer;
    for (Side side : {Side::host, Side::guests}) {
        const float value = side == Side::host ? 0.5f : 0.125f;
        // 57600 samples are 40 frames or 1.2 s, placed at the start and again an hour later. The
        // silence between has to be paid out as samples, which is what the size limit is tested
        // on.
        ASSERT_TRUE(mixer.add(level(1440 * 40, value), 0.0, side));
        ASSERT_TRUE(mixer.add(level(1440 * 40, value), at(jump), side));
    }
    std::int64_t next = 0;
    std::int64_t takes = 0;
    double total = 0.0;
    // Chunks are checked and dropped here rather than gathered by drain(): an hour of floats would
    // take about 690 MB.
    while (auto chunk = mixer.take(false)) {
        ASSERT_EQ(chunk->firstSample, next);
        ASSERT_LE(static_cast<std::int64_t>(chunk->samples.size()), Mixer::maxTakeSamples);
        for (std::size_t k = 0; k < chunk->samples.size(); ++k) {
            const std::int64_t i = next + static_cast<std::int64_t>(k);
            const bool sound = i < 1440 * 40 || (i >= jump && i < jump + 1440 * 40);
            // FAIL leaves the test at the first wrong sample, so a misplaced stretch reports one
            // index and not millions.
            if (chunk->samples[k] != (sound ? 0.625f : 0.0f))
                FAIL() << "sample " << i << " is " << chunk->samples[k];
            total += chunk->samples[k];
        }
        next += static_cast<std::int64_t>(chunk->samples.size());
        ++takes;
    }
    EXPECT_EQ(next, jump + 1440 * 40);
    // The division rounds up: the chunks must be full except perhaps the last.
    EXPECT_EQ(takes, (next + Mixer::maxTakeSamples - 1) / Mixer::maxTakeSamples);
    // 0.625 is a multiple of 1/8, so the sum in a double is exact: 0.625 * 115200 = 72000.
    EXPECT_EQ(total, 0.625 * 2 * 1440 * 40);
    EXPECT_FALSE(mixer.take(true));
    // Each side spoke 1.2 s before the jump and 1.2 s after it (the end closes that phrase).
    const std::vector<Turn> turns = mixer.finish();
    // The first phrases take 40 frames of speech and the 31 silent ones that close them: 71 * 0.03
    // = 2.13, rounded to 2.1. The second ones are closed by finish() without a pause and end after
    // 1.2 s. For equal starts the host comes first.
    const std::vector<Turn> expected = {Turn{0.0, 2.1, Side::host}, Turn{0.0, 2.1, Side::guests},
                                        Turn{3600.0, 3601.2, Side::host}, Turn{3600.0, 3601.2, Side::guests}};
    EXPECT_EQ(turns, expected);
}

// ---- Levels, speech detection and turns ----

TEST(Rms, Levels) {
    // The level is the root of the mean square. A sample that is not finite adds nothing to the
    // sum but still counts in the length, so {not a number, 1} gives sqrt(1/2). An empty list
    // gives 0 instead of a division by zero.
    struct Case {
        std::vector<float> samples;
        float level;
    };
    const std::vector<Case> cases = {
        {{}, 0.0f},
        {{0.5f, -0.5f}, 0.5f},
        {{3.0f, 4.0f}, std::sqrt(12.5f)},
        {{notANumber, 1.0f}, std::sqrt(0.5f)},
        {{inf, -inf, 0.5f, 0.5f}, std::sqrt(0.125f)},
    };
    for (const Case &c : cases)
        EXPECT_EQ(rms(c.samples), c.level);
}

// With the default limits a phrase needs 17 speech frames, 0.51 s, since 16 make only 0.48 s. It
// closes on the 31st silent frame in a row, or at 667 frames if speech goes on. Its end includes
// the closing silence: 17 + 31 = 48 frames.
TEST(SegmenterTest, PhraseBoundaries) {
    struct Case {
        const char *name;
        std::vector<float> levels; // one per frame, from 1.0 s on
        std::optional<Phrase> closed;
        std::size_t closedAt; // index of the frame that closed it (when one did)
    };
    // Turns runs of (number of frames, level) into one level per frame.
    auto frames = [](std::initializer_list<std::pair<int, float>> runs) {
        std::vector<float> levels;
        for (auto [n, v] : runs)
            levels.insert(levels.end(), static_cast<std::size_t>(n), v);
        return levels;
    };
    // In the case with 30 silent frames a single speech frame follows and then 30 more. It starts
    // the silence count anew, so 60 silent frames altogether still close nothing.
    const std::vector<Case> cases = {
        {"15 speech frames are too little", frames({{15, 0.1f}, {40, 0.0f}}), std::nullopt, 0},
        {"16 speech frames are too little", frames({{16, 0.1f}, {40, 0.0f}}), std::nullopt, 0},
        {"17 speech frames count; the 31st silent frame closes", frames({{17, 0.1f}, {40, 0.0f}}),
         Phrase{1.0, 1.0 + 48 * 0.03}, 47},
        {"30 silent frames do not close", frames({{17, 0.1f}, {30, 0.0f}, {1, 0.1f}, {30, 0.0f}}),
         std::nullopt, 0},
        {"the threshold itself is speech", frames({{17, 0.01f}, {31, 0.0f}}), Phrase{1.0, 1.0 + 48 * 0.03},
         47},
        {"just below the threshold is silence", frames({{17, 0.0099999f}, {31, 0.0f}}), std::nullopt, 0},
        {"not a number is silence", frames({{17, notANumber}, {31, 0.0f}}), std::nullopt, 0},
        {"not a number in a phrase is a silent frame", frames({{17, 0.1f}, {31, notANumber}}),
         Phrase{1.0, 1.0 + 48 * 0.03}, 47},
        {"continuous speech closes at frame 667", frames({{700, 0.1f}}), Phrase{1.0, 1.0 + 667 * 0.03}, 666},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Segmenter s;
        std::optional<Phrase> got;
        std::size_t gotAt = 0;
        for (std::size_t i = 0; i < c.levels.size(); ++i) {
            if (auto p = s.push(c.levels[i], 1.0 + static_cast<double>(i) * 0.03)) {
                // One phrase at most is expected from each case. After the long speech closes at
                // frame 667, the other 33 frames form a new phrase that stays open.
                ASSERT_FALSE(got) << "second phrase at frame " << i;
                got = p;
                gotAt = i;
            }
        }
        EXPECT_EQ(got, c.closed);
        if (c.closed) {
            EXPECT_EQ(gotAt, c.closedAt);
        }
    }
}

TEST(SegmenterTest, LimitsReachedExactlyCount) {
    // With limits that are whole multiples of a frame, reaching the limit is enough.
    Segmenter pause;
    // One speech frame and three silent ones: the third brings the silence to 0.09 s, which is
    // enough, and the phrase covers four frames.
    pause.pauseSec = 0.09;
    pause.minSpeechSec = 0.03;
    EXPECT_FALSE(pause.push(0.5f, 0.0));
    EXPECT_FALSE(pause.push(0.0f, 0.03));
    EXPECT_FALSE(pause.push(0.0f, 0.06));
    EXPECT_EQ(pause.push(0.0f, 0.09), (Phrase{0.0, 4 * 0.03}));

    Segmenter length;
    // 20 frames make 0.6 s, so the 20th closes the phrase itself, without any silence.
    length.maxSec = 0.6;
    for (int i = 0; i < 19; ++i)
        EXPECT_FALSE(length.push(0.5f, i * 0.03)) << i;
    EXPECT_EQ(length.push(0.5f, 19 * 0.03), (Phrase{0.0, 20 * 0.03}));

    // Three frames are 0.09 s and too short; four are exactly the 0.12 s asked for.
    for (int speechFrames : {3, 4}) {
        Segmenter least;
        least.minSpeechSec = 0.12;
        for (int i = 0; i < speechFrames; ++i)
            least.push(0.5f, i * 0.03);
        EXPECT_EQ(least.flush().has_value(), speechFrames == 4) << speechFrames;
    }
}

TEST(SegmenterTest, FlushClosesTheOpenPhrase) {
    Segmenter idle;
    EXPECT_FALSE(idle.flush());

    // 17 speech frames from 2.0 s and one silent frame. flush() does not wait for a full pause,
    // and the silent frame belongs to the phrase, so it lasts 18 frames.
    Segmenter s;
    for (int i = 0; i < 17; ++i)
        EXPECT_FALSE(s.push(0.5f, 2.0 + i * 0.03));
    EXPECT_FALSE(s.push(0.0f, 2.51));
    EXPECT_EQ(s.flush(), (Phrase{2.0, 2.0 + 18 * 0.03}));
    // The counts go back to zero, so the same segmenter can go on with a new phrase and a second
    // flush() finds nothing.
    EXPECT_EQ(s.frames, 0);
    EXPECT_EQ(s.speechFrames, 0);
    EXPECT_EQ(s.silentFrames, 0);
    EXPECT_FALSE(s.flush());

    // A phrase that is too short is dropped by flush(), yet the counts are still cleared;
    // otherwise its 16 frames would be added to the next phrase.
    Segmenter shortOne;
    for (int i = 0; i < 16; ++i)
        shortOne.push(0.5f, i * 0.03);
    EXPECT_FALSE(shortOne.flush());
    EXPECT_EQ(shortOne.speechFrames, 0);
}

// A phrase extends its side's latest turn when it starts no earlier than that turn and at most 1 s
// after its end. Otherwise it becomes a turn of its own, sorted in by start. Times are rounded to
// one decimal.
TEST(AddTurn, MergesAndRounds) {
    using T = Turn;
    const Side H = Side::host;
    const Side G = Side::guests;
    struct Case {
        const char *name;
        std::vector<Turn> before;
        Side who;
        double from;
        double to;
        std::vector<Turn> after;
    };
    // In the case with two host turns, 8.0 lies inside the turn 1..9, but only the latest one,
    // from 10.0, is looked at, and 8.0 comes before it; so a new turn appears. In the case of
    // equal starts 1.04 rounds to 1.0 and goes behind the guests' turn already there.
    const std::vector<Case> cases = {
        {"first turn is rounded", {}, H, 0.05, 2.25, {T{0.1, 2.3, H}}},
        {"a phrase within 1 s extends the turn", {T{1.0, 3.0, H}}, H, 3.9, 5.04, {T{1.0, 5.0, H}}},
        {"exactly 1 s after still extends", {T{1.0, 3.0, H}}, H, 4.0, 5.0, {T{1.0, 5.0, H}}},
        {"more than 1 s after starts a turn",
         {T{1.0, 3.0, H}},
         H,
         4.1,
         5.0,
         {T{1.0, 3.0, H}, T{4.1, 5.0, H}}},
        {"the other side's turn between does not matter",
         {T{1.0, 3.0, H}, T{3.2, 3.6, G}},
         H,
         3.9,
         5.04,
         {T{1.0, 5.0, H}, T{3.2, 3.6, G}}},
        {"only the side's latest turn is considered",
         {T{1.0, 9.0, H}, T{10.0, 11.0, H}},
         H,
         8.0,
         8.5,
         {T{1.0, 9.0, H}, T{8.0, 8.5, H}, T{10.0, 11.0, H}}},
        {"a merge never shortens the turn", {T{1.0, 6.0, H}}, H, 2.0, 4.0, {T{1.0, 6.0, H}}},
        {"a phrase starting before the turn is a new turn, sorted in",
         {T{1.0, 3.0, G}, T{2.0, 3.0, H}},
         H,
         1.5,
         2.2,
         {T{1.0, 3.0, G}, T{1.5, 2.2, H}, T{2.0, 3.0, H}}},
        {"equal starts keep their order", {T{1.0, 2.0, G}}, H, 1.04, 1.5, {T{1.0, 2.0, G}, T{1.0, 1.5, H}}},
        {"the other side's turn is never extended",
         {T{1.0, 3.0, G}},
         H,
         3.5,
         4.0,
         {T{1.0, 3.0, G}, T{3.5, 4.0, H}}},
        {"not finite is ignored", {T{1.0, 3.0, G}}, H, std::nan(""), 4.0, {T{1.0, 3.0, G}}},
        {"a list out of order is sorted whole, stably",
         {T{5.0, 6.0, G}, T{1.0, 2.0, G}, T{5.0, 5.5, G}},
         H,
         3.0,
         4.0,
         {T{1.0, 2.0, G}, T{3.0, 4.0, H}, T{5.0, 6.0, G}, T{5.0, 5.5, G}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(addTurn(c.before, c.who, c.from, c.to), c.after);
    }
    // Halves go up: 2.25 gives 2.3. The double nearest to 0.35 is slightly below it and must still
    // give 0.4.
    EXPECT_EQ(detail::oneDecimal(2.25), 2.3);
    EXPECT_EQ(detail::oneDecimal(0.05), 0.1);
    EXPECT_EQ(detail::oneDecimal(0.35), 0.4);
    EXPECT_EQ(detail::oneDecimal(20.009999999999998), 20.0);
}

namespace {

// Feeds both sides whole frames of constant level (in frames of 1440 samples) and finishes.
std::vector<Turn> turnsOf(const std::vector<std::pair<float, float>> &frameLevels) {
    Mixer mixer;
    std::vector<float> host;
    std::vector<float> guests;
    for (auto [h, g] : frameLevels) {
        host.insert(host.end(), 1440, h);
        guests.insert(guests.end(), 1440, g);
    }
    EXPECT_TRUE(mixer.add(host, 0.0, Side::host));
    EXPECT_TRUE(mixer.add(guests, 0.0, Side::guests));
    // The tape itself is not used, but draining still checks the position, size and range of its
    // chunks before finish() is called.
    drained(mixer);
    return mixer.finish();
}

// The default of 40 silent frames is more than the 31 that close a phrase, so the pause ends it.
// With silentAfter 0 the phrase is still open at the end and is left to finish().
std::vector<std::pair<float, float>> speech(int frames, float host, float guests, int silentAfter = 40) {
    std::vector<std::pair<float, float>> levels(static_cast<std::size_t>(frames), {host, guests});
    levels.resize(levels.size() + static_cast<std::size_t>(silentAfter), {0.0f, 0.0f});
    return levels;
}

} // namespace

// The host counts as speaking only while its level is more than twice the guests'; otherwise its
// sound is taken for an echo of them. The rule works one way: the guests keep their turn however
// loud the host is.
TEST(MixerTurns, EchoRule) {
    const Side H = Side::host;
    const Side G = Side::guests;
    struct Case {
        float host;
        float guests;
        std::vector<Turn> turns;
    };
    // 34 frames of speech, then silence: the phrase ends 31 frames after the last speech frame.
    const Case cases[] = {
        {0.05f, 0.03f, {Turn{0.0, 2.0, G}}},
        {0.07f, 0.03f, {Turn{0.0, 2.0, H}, Turn{0.0, 2.0, G}}},
        {0.5f, 0.25f, {Turn{0.0, 2.0, G}}}, // exactly twice is echo
        {0.5f, 0.2499f, {Turn{0.0, 2.0, H}, Turn{0.0, 2.0, G}}},
        {0.02f, 0.0f, {Turn{0.0, 2.0, H}}},
        {0.005f, 0.005f, {}},
        {inf, 0.0f, {}}, // samples that are not finite are silence
        {-inf, 0.05f, {Turn{0.0, 2.0, G}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.host << " / " << c.guests);
        EXPECT_EQ(turnsOf(speech(34, c.host, c.guests)), c.turns);
    }
}

TEST(MixerTurns, PhraseLengthsAndMerging) {
    const Side H = Side::host;
    struct Case {
        const char *name;
        std::vector<std::pair<float, float>> levels;
        std::vector<Turn> turns;
    };
    // Joins two runs of frames; a is taken by value, so the caller's list stays as it was.
    auto then = [](std::vector<std::pair<float, float>> a, const std::vector<std::pair<float, float>> &b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    // The 1500 frames split into 667, 667 and a rest of 166 closed after 31 silent frames: 1531 *
    // 0.03 = 45.93 s. The parts touch, so they merge into one turn. In the fourth case the first
    // turn ends at 51 frames, 1.5 s, and the second starts at frame 120, 3.6 s, more than 1 s
    // later.
    const std::vector<Case> cases = {
        {"0.45 s of speech is no turn", speech(15, 0.1f, 0.0f), {}},
        {"0.51 s of speech ends 0.93 s after the last speech", speech(17, 0.1f, 0.0f), {Turn{0.0, 1.4, H}}},
        {"continuous phrases of 667 frames merge", speech(1500, 0.1f, 0.0f), {Turn{0.0, 45.9, H}}},
        {"phrases 2 s apart are two turns",
         then(speech(20, 0.1f, 0.0f, 100), speech(20, 0.1f, 0.0f)),
         {Turn{0.0, 1.5, H}, Turn{3.6, 5.1, H}}},
        {"speech up to the end is closed by finish", speech(20, 0.1f, 0.0f, 0), {Turn{0.0, 0.6, H}}},
        {"silence gives no turn", speech(0, 0.0f, 0.0f, 400), {}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(turnsOf(c.levels), c.turns);
    }
    // finish() may be called on a mixer that was never fed.
    Mixer untouched;
    EXPECT_TRUE(untouched.finish().empty());
}

TEST(MixerTurns, OverflowedSumsAreSilence) {
    // Two blocks of huge samples laid on the same stretch sum to infinity: silence for the level
    // too, while the half covered once is loud.
    Mixer mixer;
    ASSERT_TRUE(mixer.add(level(1440 * 40, 3e38f), 0.0, Side::host));
    // Stamped 57600 samples before the cursor, so it is added onto the first 20 frames. Speech is
    // then heard from frame 20, 0.6 s.
    ASSERT_TRUE(mixer.add(level(1440 * 20, 3e38f), 0.0, Side::host));
    // The guests' zeros run to frame 80 and so give the host its pause. Its phrase ends at 40 + 31
    // = 71 frames, 2.13 s, rounded to 2.1.
    ASSERT_TRUE(mixer.add(level(1440 * 80, 0.0f), 0.0, Side::guests));
    drained(mixer);
    EXPECT_EQ(mixer.finish(), (std::vector<Turn>{Turn{0.6, 2.1, Side::host}}));
}

TEST(MixerTurns, PartialFrameAtTheEndIsNotAnalysed) {
    Mixer mixer;
    // 17 whole frames of speech and 1439 samples more: the last partial frame is never a frame.
    ASSERT_TRUE(mixer.add(level(1440 * 17 + 1439, 0.1f), 0.0, Side::host));
    drained(mixer);
    // 17 frames are enough for a phrase, but no pause has closed it yet, so turns() is still
    // empty. finish() closes it at 17 * 0.03 = 0.51, rounded to 0.5.
    EXPECT_TRUE(mixer.turns().empty());
    EXPECT_EQ(mixer.finish(), (std::vector<Turn>{Turn{0.0, 0.5, Side::host}}));
}

// ---- Block sizes do not matter ----

namespace {

std::vector<float> talk(std::size_t n, std::uint32_t seed) {
    return testkit::speechSound(n, seed);
}

// What one run through a mixer leaves behind, kept so that runs with different block sizes can be
// compared.
struct Outcome {
    std::vector<float> tape;
    std::vector<Turn> turns;
};

} // namespace

TEST(MixerBlocks, RandomBlocksGiveTheSameAsFixedBlocks) {
    const std::size_t n = 48000 * 40;
    const std::vector<float> sound[2] = {talk(n, 7), talk(n, 12)};
    const Side sides[2] = {Side::host, Side::guests};

    // The reference run: 480 samples per side in turn, with exact stamps, and a drain after every
    // add.
    Outcome fixed;
    {
        Mixer mixer;
        for (std::size_t pos = 0; pos < n; pos += 480) {
            for (int s = 0; s < 2; ++s) {
                const std::size_t len = std::min<std::size_t>(480, n - pos);
                ASSERT_TRUE(mixer.add(std::span(sound[s]).subspan(pos, len),
                                      at(static_cast<std::int64_t>(pos)), sides[s]));
                drain(mixer, false, fixed.tape);
            }
        }
        drain(mixer, true, fixed.tape);
        fixed.turns = mixer.finish();
    }
    // Both checks keep the comparison below from being empty: the whole 40 s came out, and the
    // sound gave at least four turns.
    ASSERT_EQ(fixed.tape.size(), n);
    ASSERT_GE(fixed.turns.size(), 4u);

    for (std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        std::mt19937 rng(seed);
        std::uniform_int_distribution<std::size_t> blockSize(1, 3000);
        // Far below the 4800 samples within which a stamp snaps, so jittered blocks must still
        // follow on without gap or overlap.
        std::uniform_int_distribution<int> jitter(-96, 96); // +-2 ms
        Outcome random;
        Mixer mixer;
        std::size_t fed[2] = {0, 0};
        // A side that is complete leaves the other to be fed; at equal positions the generator
        // chooses. Since the side behind is fed, the lead stays within one block of 3000 samples,
        // below the lag of 14400, and no take passes the slower side's end.
        while (fed[0] < n || fed[1] < n) {
            // Feed the side that is behind, so neither lags beyond what a take waits for.
            const int s =
                fed[0] < fed[1] || fed[1] == n ? 0 : (fed[0] > fed[1] || fed[0] == n ? 1 : int(rng() & 1));
            const std::size_t len = std::min(blockSize(rng), n - fed[s]);
            // The first block of a side is stamped 0 exactly. It has no cursor to snap to, so
            // jitter would shift the whole side, or lose samples before 0.
            const std::int64_t stamp = static_cast<std::int64_t>(fed[s]) + (fed[s] == 0 ? 0 : jitter(rng));
            ASSERT_TRUE(mixer.add(std::span(sound[s]).subspan(fed[s], len), at(stamp), sides[s]));
            fed[s] += len;
            drain(mixer, false, random.tape);
        }
        drain(mixer, true, random.tape);
        random.turns = mixer.finish();
        // Exact equality of floats: the way the sound is cut into blocks must not change a single
        // rounding.
        EXPECT_EQ(random.tape, fixed.tape);
        EXPECT_EQ(random.turns, fixed.turns);
    }
}

TEST(MixerBlocks, MixesAndMeasuresEverySampleAsThePlainDefinitionDoes) {
    // Sound with awkward values (-0, not a number, infinities, values whose squares overflow or are
    // subnormal) handed over on both sides in blocks of odd sizes, so that pages, frames and takes
    // begin and end at every offset. The reference works one sample at a time in the plainest way:
    // the mix bit for bit, and the levels through the turns they give.
    const std::size_t n = 48000 * 8;
    const float awkward[] = {-0.0f, notANumber, inf, -inf, 3e38f, -3e38f, 1e-20f, -1e-30f, 0.0f};
    std::mt19937 rng(9);
    std::vector<float> sound[2] = {talk(n, 21), talk(n, 22)};
    // Up to 400 positions on each side are overwritten at random; the same one may be drawn twice.
    for (std::vector<float> &s : sound)
        for (int i = 0; i < 400; ++i)
            s[rng() % n] = awkward[rng() % std::size(awkward)];
    const Side sides[2] = {Side::host, Side::guests};

    // A sample counts as it would summed onto silence: 0 + x, or 0 when it is not finite.
    auto counted = [](float x) { return std::isfinite(x) ? 0.0f + x : 0.0f; };
    // Bit patterns rather than floats, because == would take -0 and +0 for equal.
    std::vector<std::uint32_t> expectedBits(n);
    for (std::size_t k = 0; k < n; ++k)
        expectedBits[k] = std::bit_cast<std::uint32_t>(
            std::min(std::max(counted(sound[0][k]) + counted(sound[1][k]), -1.0f), 1.0f));
    std::vector<Turn> expectedTurns;
    Segmenter segmenters[2];
    const auto frame = static_cast<std::size_t>(Mixer::frameSamples);
    // Only whole frames are measured, as in the mixer.
    for (std::size_t first = 0; first + frame <= n; first += frame) {
        float sums[2] = {0.0f, 0.0f};
        for (std::size_t k = first; k < first + frame; ++k)
            for (int s = 0; s < 2; ++s) {
                const float u = counted(sound[s][k]);
                // Summed as floats in sample order, since another order or precision could round a
                // level differently. The squares of 3e38 overflow to infinity, and such a level is
                // passed on as it is.
                sums[s] += u * u;
            }
        const float host = std::sqrt(sums[0] / static_cast<float>(frame));
        const float guests = std::sqrt(sums[1] / static_cast<float>(frame));
        const double t = static_cast<double>(first / frame) * Segmenter::frameSec;
        // The echo rule in one line: a host frame not above twice the guests' is pushed as silence
        // rather than left out, so the frame count and the pauses stay right. If the guests' level
        // is infinite, the comparison is false and the host is silent.
        if (auto p = segmenters[0].push(2.0f * guests < host ? host : 0.0f, t))
            detail::mergeTurn(expectedTurns, Side::host, p->startSec, p->endSec);
        // The guests come after the host in each frame, which settles the order of turns with
        // equal starts.
        if (auto p = segmenters[1].push(guests, t))
            detail::mergeTurn(expectedTurns, Side::guests, p->startSec, p->endSec);
    }
    // Closes what is still open at the end, host first, as finish() is expected to do.
    for (int s = 0; s < 2; ++s)
        if (auto p = segmenters[s].flush())
            detail::mergeTurn(expectedTurns, sides[s], p->startSec, p->endSec);
    ASSERT_GE(expectedTurns.size(), 2u);

    Mixer mixer;
    std::vector<float> tape;
    std::uniform_int_distribution<std::size_t> blockSize(1, 2000);
    std::size_t fed[2] = {0, 0};
    while (fed[0] < n || fed[1] < n) {
        // Feeds the host unless it is ahead or complete, so one side leads by at most one block of
        // 2000 samples.
        const int s = fed[1] == n || (fed[0] < n && fed[0] <= fed[1]) ? 0 : 1;
        const std::size_t len = std::min(blockSize(rng), n - fed[s]);
        ASSERT_TRUE(mixer.add(std::span(sound[s]).subspan(fed[s], len), at(static_cast<std::int64_t>(fed[s])),
                              sides[s]));
        fed[s] += len;
        // Written out instead of calling drain(), because the chunk's buffer is given back to the
        // mixer. It must be copied to the tape before it is moved away.
        while (auto chunk = mixer.take(false)) {
            ASSERT_EQ(chunk->firstSample, static_cast<std::int64_t>(tape.size()));
            tape.insert(tape.end(), chunk->samples.begin(), chunk->samples.end());
            // About half of the buffers are returned, so takes work with reused and with new ones.
            // Old samples left in a reused buffer would show up in the bits.
            if (rng() % 2)
                mixer.recycle(std::move(chunk->samples)); // a reused buffer is filled whole again
        }
    }
    drain(mixer, true, tape);
    std::vector<std::uint32_t> bits(tape.size());
    std::transform(tape.begin(), tape.end(), bits.begin(),
                   [](float v) { return std::bit_cast<std::uint32_t>(v); });
    // Also compares the lengths, so missing or surplus samples fail here.
    EXPECT_EQ(bits, expectedBits);
    // Called after the final drain. The levels are not visible from outside, so they are judged by
    // the turns they lead to.
    EXPECT_EQ(mixer.finish(), expectedTurns);
}
