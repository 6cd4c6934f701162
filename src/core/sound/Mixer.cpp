#include "core/sound/Mixer.h"

#include "core/base/Checked.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>

namespace kalto {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t sparePages = 4;

// The loops below work on four samples at a time through the compiler's vector types (plain SSE2
// or NEON, no particular processor asked for), then finish one by one. Each lane computes exactly
// what the scalar code computes: IEEE single precision, no reordering of the sums of squares, no
// fused multiply-add (the file is built with -ffp-contract=off).
using Floats = float __attribute__((vector_size(16)));
using Bits = std::uint32_t __attribute__((vector_size(16)));
using Mask = std::int32_t __attribute__((vector_size(16)));
using Pair = float __attribute__((vector_size(8))); // the host's and the guests' running sums
constexpr std::size_t lanes = 4;

inline Floats load(const float *p) {
    Floats v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

inline void store(float *p, Floats v) {
    std::memcpy(p, &v, sizeof v);
}

constexpr std::uint32_t exponentBits = 0x7f800000u;

// A value that is not finite counts as 0. Written on the bits so that it needs no branch.
inline float finiteOrZero(float x) {
    return (std::bit_cast<std::uint32_t>(x) & exponentBits) == exponentBits ? 0.0f : x;
}

inline Floats finiteOrZero(Floats x) {
    const Mask bad = (reinterpret_cast<Bits>(x) & exponentBits) == exponentBits;
    return reinterpret_cast<Floats>(reinterpret_cast<Mask>(x) & ~bad);
}

// Never given NaN: both sides are finite, their sum at worst infinite. The same comparisons as
// std::min(std::max(v, -1), 1), so that -0 stays -0.
inline float clampUnit(float v) {
    return std::min(std::max(v, -1.0f), 1.0f);
}

inline Floats clampUnit(Floats v) {
    const Floats low = {-1.0f, -1.0f, -1.0f, -1.0f};
    const Floats high = {1.0f, 1.0f, 1.0f, 1.0f};
    const Floats atLeast = v < low ? low : v;
    return high < atLeast ? high : atLeast;
}

void addInto(float *__restrict to, const float *__restrict from, std::size_t count) {
    std::size_t k = 0;
    for (; k + lanes <= count; k += lanes)
        store(to + k, load(to + k) + finiteOrZero(load(from + k)));
    for (; k < count; ++k)
        to[k] += finiteOrZero(from[k]);
}

// A page's first samples at their place: 0 + x as addInto would give on a zeroed page (so -0 comes
// out as +0).
void copyInto(float *__restrict to, const float *__restrict from, std::size_t count) {
    const Floats zero = {};
    std::size_t k = 0;
    for (; k + 4 * lanes <= count; k += 4 * lanes) {
        const Floats a = finiteOrZero(load(from + k)) + zero;
        const Floats b = finiteOrZero(load(from + k + lanes)) + zero;
        const Floats c = finiteOrZero(load(from + k + 2 * lanes)) + zero;
        const Floats d = finiteOrZero(load(from + k + 3 * lanes)) + zero;
        store(to + k, a);
        store(to + k + lanes, b);
        store(to + k + 2 * lanes, c);
        store(to + k + 3 * lanes, d);
    }
    for (; k + lanes <= count; k += lanes)
        store(to + k, finiteOrZero(load(from + k)) + zero);
    for (; k < count; ++k)
        to[k] = finiteOrZero(from[k]) + 0.0f;
}

// Zeros standing for a silent side, as long as a page.
constexpr std::size_t silenceSamples = 4096;
alignas(16) constexpr std::array<float, silenceSamples> silence{};

// Four (finite) samples of the host u and of the guests v mixed, clamped, into `out`, their squares
// continuing each side's sum in order: sum[0] += u[0]^2, then u[1]^2, ...; sum[1] likewise with v.
// The two sums ride in the two lanes of one pair, so each step is one addition that waits for the
// one before; the mixing and the squares of the next samples are done meanwhile.
inline void mixFour(float *out, Floats u, Floats v, Pair &sum) {
    store(out, clampUnit(u + v));
    const Floats uu = u * u;
    const Floats vv = v * v;
    const Floats first = __builtin_shufflevector(uu, vv, 0, 4, 1, 5);
    const Floats second = __builtin_shufflevector(uu, vv, 2, 6, 3, 7);
    sum += __builtin_shufflevector(first, first, 0, 1);
    sum += __builtin_shufflevector(first, first, 2, 3);
    sum += __builtin_shufflevector(second, second, 0, 1);
    sum += __builtin_shufflevector(second, second, 2, 3);
}

inline void mixOne(float &out, float u, float v, float &x, float &y) {
    out = clampUnit(u + v);
    x += u * u;
    y += v * v;
}

// Mixes host + guests, clamped, into `out`, and continues each side's sum of squares in order. A
// silent side is given as zeros: it mixes as + 0 (so -0 comes out as +0) and adds 0 to a sum that
// is never negative, which leaves it as is.
void mixInto(float *__restrict out, const float *__restrict host, const float *__restrict guests,
             std::size_t count, std::array<float, 2> &sums) {
    Pair sum = {sums[0], sums[1]};
    std::size_t k = 0;
    for (; k + lanes <= count; k += lanes)
        mixFour(out + k, finiteOrZero(load(host + k)), finiteOrZero(load(guests + k)), sum);
    float x = sum[0];
    float y = sum[1];
    for (; k < count; ++k)
        mixOne(out[k], finiteOrZero(host[k]), finiteOrZero(guests[k]), x, y);
    sums = {x, y};
}

// As copyInto followed by mixInto, in one pass: one side's samples are read from `from`, placed on
// its page `to` as copyInto places them, and mixed, as the host's side when placedIsHost, with the
// other side as it lies in `other`. What is placed is finite, so it mixes as it is.
template <bool placedIsHost>
void placeAndMixInto(float *__restrict out, float *__restrict to, const float *__restrict from,
                     const float *__restrict other, std::size_t count, std::array<float, 2> &sums) {
    const Floats zero = {};
    Pair sum = {sums[0], sums[1]};
    std::size_t k = 0;
    for (; k + lanes <= count; k += lanes) {
        const Floats placed = finiteOrZero(load(from + k)) + zero;
        store(to + k, placed);
        const Floats mate = finiteOrZero(load(other + k));
        if constexpr (placedIsHost)
            mixFour(out + k, placed, mate, sum);
        else
            mixFour(out + k, mate, placed, sum);
    }
    float x = sum[0];
    float y = sum[1];
    for (; k < count; ++k) {
        const float placed = finiteOrZero(from[k]) + 0.0f;
        to[k] = placed;
        const float mate = finiteOrZero(other[k]);
        if constexpr (placedIsHost)
            mixOne(out[k], placed, mate, x, y);
        else
            mixOne(out[k], mate, placed, x, y);
    }
    sums = {x, y};
}

// |a - b| without overflow.
inline std::uint64_t distance(std::int64_t a, std::int64_t b) {
    return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                 : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

} // namespace

Mixer::Pending::Page &Mixer::Pending::page(std::int64_t number) {
    if (!pages_.empty() && pages_.back().number == number) // where blocks that follow on go
        return pages_.back();
    auto it = std::lower_bound(pages_.begin(), pages_.end(), number,
                               [](const Page &p, std::int64_t n) { return p.number < n; });
    if (it != pages_.end() && it->number == number)
        return *it;
    Page fresh{number, 0, nullptr};
    if (!spare_.empty()) {
        fresh.samples = std::move(spare_.back());
        spare_.pop_back();
    } else {
        fresh.samples = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(pageSamples));
    }
    return *pages_.insert(it, std::move(fresh));
}

void Mixer::Pending::add(std::int64_t start, std::span<const float> samples) {
    std::size_t done = 0;
    while (done < samples.size()) {
        const std::int64_t index = start + static_cast<std::int64_t>(done);
        const std::int64_t offset = index % pageSamples;
        const auto count = static_cast<std::int64_t>(
            std::min(samples.size() - done, static_cast<std::size_t>(pageSamples - offset)));
        Page &p = page(index / pageSamples);
        float *to = p.samples.get();
        const float *from = samples.data() + done;
        if (offset > p.reached) // silence up to here
            std::fill(to + p.reached, to + offset, 0.0f);
        const std::int64_t summed = std::clamp(p.reached - offset, std::int64_t{0}, count);
        addInto(to + offset, from, static_cast<std::size_t>(summed));
        copyInto(to + offset + summed, from + summed, static_cast<std::size_t>(count - summed));
        p.reached = std::max(p.reached, offset + count);
        done += static_cast<std::size_t>(count);
    }
}

float *Mixer::Pending::fresh(std::int64_t index, std::int64_t &count) {
    const std::int64_t offset = index % pageSamples;
    count = std::min(count, pageSamples - offset);
    Page &p = page(index / pageSamples);
    float *to = p.samples.get();
    if (offset > p.reached) // silence up to here
        std::fill(to + p.reached, to + offset, 0.0f);
    p.reached = offset + count;
    return to + offset;
}

Mixer::Pending::Run Mixer::Pending::at(std::int64_t index, std::int64_t most) const {
    const std::int64_t number = index / pageSamples;
    const std::int64_t offset = index % pageSamples;
    const auto it = std::lower_bound(pages_.begin(), pages_.end(), number,
                                     [](const Page &p, std::int64_t n) { return p.number < n; });
    if (it == pages_.end() || it->number != number || offset >= it->reached)
        return {nullptr, std::min(most, pageSamples - offset)};
    return {it->samples.get() + offset, std::min(most, it->reached - offset)};
}

void Mixer::Pending::dropBefore(std::int64_t index) {
    // Page p covers [p * pageSamples, (p + 1) * pageSamples): it is done when p < index / pageSamples.
    const std::int64_t firstKept = index / pageSamples;
    auto done = pages_.begin();
    for (; done != pages_.end() && done->number < firstKept; ++done)
        if (spare_.size() < sparePages)
            spare_.push_back(std::move(done->samples));
    pages_.erase(pages_.begin(), done);
}

inline std::int64_t Mixer::readyEnd(bool final) const {
    const std::int64_t h = ends_[slot(Side::host)].value_or(next_);
    const std::int64_t g = ends_[slot(Side::guests)].value_or(next_);
    const std::int64_t end = std::max(h, g);
    return final ? end : std::max(std::min(h, g), end - maxLagSamples);
}

bool Mixer::add(std::span<const float> samples, double atSec, Side side) {
    dropAhead(); // this block may change what it mixed
    const std::optional<std::int64_t> pos = roundedInt<std::int64_t>(atSec * rate);
    if (!pos || samples.size() > static_cast<std::uint64_t>(int64Max))
        return false;
    const auto n = static_cast<std::int64_t>(samples.size());
    const std::size_t s = slot(side);
    std::optional<std::int64_t> &cursor = cursors_[s];

    std::int64_t start = *pos;
    if (cursor && distance(*pos, *cursor) < static_cast<std::uint64_t>(snapSamples))
        start = *cursor;
    if (start > int64Max - n)
        return false; // the block would end past the last clock index
    cursor = start + n;

    std::int64_t dropped = 0;
    if (start < next_) {
        // Already taken out: drop what is late.
        const std::uint64_t late = distance(next_, start);
        dropped = late >= static_cast<std::uint64_t>(n) ? n : static_cast<std::int64_t>(late);
        if (dropped == n)
            return true;
        start = next_;
    }
    const std::int64_t m = n - dropped;
    if (m == 0)
        return true; // an empty block moves only the cursor: nothing was delivered up to its stamp
    const std::span<const float> kept = samples.subspan(static_cast<std::size_t>(dropped));
    // The block that makes the next stretch ready, as the slower side's blocks do while capturing:
    // it is mixed as it is placed, so that its samples are read once.
    const bool startsFresh = start == next_ && ends_[s].value_or(0) <= start;
    ends_[s] = std::max(ends_[s].value_or(0), start + m);
    if (startsFresh && m <= maxTakeSamples && readyEnd(false) == start + m)
        addMixingAhead(s, kept);
    else
        pending_[s].add(start, kept);
    return true;
}

void Mixer::addMixingAhead(std::size_t s, std::span<const float> samples) {
    const auto n = static_cast<std::int64_t>(samples.size());
    ahead_.valid = true;
    ahead_.end = next_ + n;
    ahead_.samples = std::move(spareChunk_);
    spareChunk_ = {};
    ahead_.samples.resize(samples.size()); // every sample is written below
    ahead_.frameSums.clear();
    std::array<float, 2> sums = frameSums_;
    std::int64_t fill = frameFill_;
    Pending &placed = pending_[s];
    const Pending &other = pending_[1 - s];
    for (std::int64_t done = 0; done < n;) {
        // Stop as take() does, and at the end of the page the block goes to.
        const std::int64_t index = next_ + done;
        const Pending::Run mate = other.at(index, std::min(n - done, frameSamples - fill));
        std::int64_t piece = mate.count;
        float *to = placed.fresh(index, piece);
        float *out = ahead_.samples.data() + done;
        const float *from = samples.data() + done;
        const float *mateSamples = mate.samples ? mate.samples : silence.data();
        const auto count = static_cast<std::size_t>(piece);
        if (s == slot(Side::host))
            placeAndMixInto<true>(out, to, from, mateSamples, count, sums);
        else
            placeAndMixInto<false>(out, to, from, mateSamples, count, sums);
        done += piece;
        fill += piece;
        if (fill == frameSamples) {
            ahead_.frameSums.push_back(sums);
            sums = {0.0f, 0.0f};
            fill = 0;
        }
    }
    ahead_.sums = sums;
    ahead_.fill = fill;
}

void Mixer::dropAhead() {
    if (!ahead_.valid)
        return;
    ahead_.valid = false;
    recycle(std::move(ahead_.samples));
}

std::optional<Mixer::Chunk> Mixer::take(bool final) {
    std::int64_t end = readyEnd(final);
    if (end - next_ < 1)
        return std::nullopt;
    const std::int64_t count = std::min(end - next_, maxTakeSamples);
    end = next_ + count;

    Chunk chunk{next_, {}};
    if (ahead_.valid && ahead_.end == end) {
        // Mixed already: only its frames are left to analyse, in order.
        chunk.samples = std::move(ahead_.samples);
        ahead_.valid = false;
        for (const std::array<float, 2> &sums : ahead_.frameSums) {
            frameSums_ = sums;
            endFrame();
        }
        frameSums_ = ahead_.sums;
        frameFill_ = ahead_.fill;
    } else {
        dropAhead();
        chunk.samples = std::move(spareChunk_);
        spareChunk_ = {};
        chunk.samples.resize(static_cast<std::size_t>(count)); // every sample is written below
        float *out = chunk.samples.data();
        std::int64_t index = next_;
        while (index < end) {
            // Stop at the end of a page, at the end of the current frame, and where a side's samples
            // give way to silence or the other way round.
            const std::int64_t most = std::min(end - index, frameSamples - frameFill_);
            const Pending::Run host = pending_[0].at(index, most);
            const Pending::Run guests = pending_[1].at(index, host.count);
            const std::int64_t piece = guests.count;
            mix(out + (index - next_), host.samples, guests.samples, piece);
            index += piece;
            frameFill_ += piece;
            if (frameFill_ == frameSamples)
                endFrame();
        }
    }
    for (Pending &p : pending_)
        p.dropBefore(end);
    next_ = end;
    return chunk;
}

void Mixer::mix(float *out, const float *host, const float *guests, std::int64_t count) {
    static_assert(Pending::pageSamples <= silenceSamples);
    const auto n = static_cast<std::size_t>(count);
    if (!host && !guests) {
        std::fill(out, out + n, 0.0f); // and 0 * 0 leaves both sums as they are
        return;
    }
    mixInto(out, host ? host : silence.data(), guests ? guests : silence.data(), n, frameSums_);
}

void Mixer::recycle(std::vector<float> &&samples) {
    // Up to a second of sound: a take after a jump of the clock may have been far larger.
    if (samples.capacity() <= static_cast<std::size_t>(rate) && samples.capacity() > spareChunk_.capacity())
        spareChunk_ = std::move(samples);
}

void Mixer::endFrame() {
    constexpr float n = static_cast<float>(frameSamples);
    const float hostLevel = std::sqrt(frameSums_[0] / n);
    const float guestsLevel = std::sqrt(frameSums_[1] / n);
    frameSums_ = {0.0f, 0.0f};
    frameFill_ = 0;
    const double t = static_cast<double>(framesDone_) * Segmenter::frameSec;
    ++framesDone_;
    // Echo: the microphone hears the call's sound; the host speaks only when clearly louder.
    const float hostCounted = 2.0f * guestsLevel < hostLevel ? hostLevel : 0.0f;
    const std::optional<Phrase> hostPhrase = segmenters_[0].push(hostCounted, t);
    const std::optional<Phrase> guestsPhrase = segmenters_[1].push(guestsLevel, t);
    if (hostPhrase)
        detail::mergeTurn(turns_, Side::host, hostPhrase->startSec, hostPhrase->endSec);
    if (guestsPhrase)
        detail::mergeTurn(turns_, Side::guests, guestsPhrase->startSec, guestsPhrase->endSec);
}

std::vector<Turn> Mixer::finish() {
    if (const auto p = segmenters_[0].flush())
        detail::mergeTurn(turns_, Side::host, p->startSec, p->endSec);
    if (const auto p = segmenters_[1].flush())
        detail::mergeTurn(turns_, Side::guests, p->startSec, p->endSec);
    return turns_;
}

} // namespace kalto
