#include "core/sound/Mixer.h"

#include "core/base/Checked.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>

namespace kalto {

namespace {

constexpr std::int64_t int64Max = std::numeric_limits<std::int64_t>::max();
constexpr std::size_t sparePages = 4;

// A value that is not finite counts as 0. Written on the bits so the loops below vectorise.
inline float finiteOrZero(float x) {
    return (std::bit_cast<std::uint32_t>(x) & 0x7f800000u) == 0x7f800000u ? 0.0f : x;
}

// Never given NaN: both sides are finite, their sum at worst infinite.
inline float clampUnit(float v) {
    return std::min(std::max(v, -1.0f), 1.0f);
}

// The loops below work in groups of 8 with a fixed inner count, which the compiler turns into
// vector code, then finish one by one.
constexpr std::size_t group = 8;

void addInto(float *__restrict to, const float *__restrict from, std::size_t count) {
    std::size_t k = 0;
    for (; k + group <= count; k += group)
        for (std::size_t j = 0; j < group; ++j)
            to[k + j] += finiteOrZero(from[k + j]);
    for (; k < count; ++k)
        to[k] += finiteOrZero(from[k]);
}

void mixInto(float *__restrict out, const float *__restrict host, const float *__restrict guests,
             std::size_t count) {
    std::size_t k = 0;
    for (; k + group <= count; k += group)
        for (std::size_t j = 0; j < group; ++j)
            out[k + j] = clampUnit(finiteOrZero(host[k + j]) + finiteOrZero(guests[k + j]));
    for (; k < count; ++k)
        out[k] = clampUnit(finiteOrZero(host[k]) + finiteOrZero(guests[k]));
}

// One side silent: side + 0 (not just side, so that -0 comes out as +0, as in the sum).
void mixInto(float *__restrict out, const float *__restrict side, std::size_t count) {
    std::size_t k = 0;
    for (; k + group <= count; k += group)
        for (std::size_t j = 0; j < group; ++j)
            out[k + j] = clampUnit(finiteOrZero(side[k + j]) + 0.0f);
    for (; k < count; ++k)
        out[k] = clampUnit(finiteOrZero(side[k]) + 0.0f);
}

// Sums of squares continued in order, exactly as rms() sums: one chain of additions per side, the
// two chains interleaved so that they overlap.
void sumSquares(float &sumA, float &sumB, const float *a, const float *b, std::size_t count) {
    float x = sumA;
    float y = sumB;
    for (std::size_t k = 0; k < count; ++k) {
        const float u = finiteOrZero(a[k]);
        const float v = finiteOrZero(b[k]);
        x += u * u;
        y += v * v;
    }
    sumA = x;
    sumB = y;
}

void sumSquares(float &sum, const float *a, std::size_t count) {
    float x = sum;
    for (std::size_t k = 0; k < count; ++k) {
        const float u = finiteOrZero(a[k]);
        x += u * u;
    }
    sum = x;
}

// |a - b| without overflow.
inline std::uint64_t distance(std::int64_t a, std::int64_t b) {
    return a > b ? static_cast<std::uint64_t>(a) - static_cast<std::uint64_t>(b)
                 : static_cast<std::uint64_t>(b) - static_cast<std::uint64_t>(a);
}

} // namespace

void Mixer::Pending::add(std::int64_t start, std::span<const float> samples) {
    std::size_t done = 0;
    while (done < samples.size()) {
        const std::int64_t index = start + static_cast<std::int64_t>(done);
        const std::int64_t page = index / pageSamples;
        const std::int64_t offset = index % pageSamples;
        const std::size_t count =
            std::min(samples.size() - done, static_cast<std::size_t>(pageSamples - offset));
        auto it = pages_.find(page);
        if (it == pages_.end()) {
            std::vector<float> fresh;
            if (!spare_.empty()) {
                fresh = std::move(spare_.back());
                spare_.pop_back();
                std::fill(fresh.begin(), fresh.end(), 0.0f);
            } else {
                fresh.assign(pageSamples, 0.0f);
            }
            it = pages_.emplace_hint(pages_.end(), page, std::move(fresh));
        }
        float *to = it->second.data() + offset;
        const float *from = samples.data() + done;
        addInto(to, from, count);
        done += count;
    }
}

const float *Mixer::Pending::at(std::int64_t index) const {
    const auto it = pages_.find(index / pageSamples);
    return it == pages_.end() ? nullptr : it->second.data() + index % pageSamples;
}

void Mixer::Pending::dropBefore(std::int64_t index) {
    // Page p covers [p * pageSamples, (p + 1) * pageSamples): it is done when p < index / pageSamples.
    const std::int64_t firstKept = index / pageSamples;
    while (!pages_.empty() && pages_.begin()->first < firstKept) {
        if (spare_.size() < sparePages)
            spare_.push_back(std::move(pages_.begin()->second));
        pages_.erase(pages_.begin());
    }
}

bool Mixer::add(std::span<const float> samples, double atSec, Side side) {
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
    pending_[s].add(start, samples.subspan(static_cast<std::size_t>(dropped)));
    ends_[s] = std::max(ends_[s].value_or(0), start + m);
    return true;
}

std::optional<Mixer::Chunk> Mixer::take(bool final) {
    const std::int64_t h = ends_[slot(Side::host)].value_or(next_);
    const std::int64_t g = ends_[slot(Side::guests)].value_or(next_);
    std::int64_t end = std::max(h, g);
    if (!final)
        end = std::max(std::min(h, g), end - maxLagSamples);
    if (end - next_ < 1)
        return std::nullopt;
    const std::int64_t count = std::min(end - next_, maxTakeSamples);
    end = next_ + count;

    Chunk chunk{next_, std::vector<float>(static_cast<std::size_t>(count))};
    float *out = chunk.samples.data();
    std::int64_t index = next_;
    while (index < end) {
        // Stop at the end of a page and at the end of the current frame.
        const std::int64_t toPageEnd = Pending::pageSamples - index % Pending::pageSamples;
        const std::int64_t piece = std::min({end - index, toPageEnd, frameSamples - frameFill_});
        mix(out + (index - next_), pending_[0].at(index), pending_[1].at(index), piece);
        index += piece;
        frameFill_ += piece;
        if (frameFill_ == frameSamples)
            endFrame();
    }
    for (Pending &p : pending_)
        p.dropBefore(end);
    next_ = end;
    return chunk;
}

void Mixer::mix(float *out, const float *host, const float *guests, std::int64_t count) {
    // A silent side (no page) mixes as 0 and adds 0 * 0 to its sum of squares, which leaves the
    // sum unchanged.
    const auto n = static_cast<std::size_t>(count);
    if (host && guests) {
        mixInto(out, host, guests, n);
        sumSquares(frameSums_[0], frameSums_[1], host, guests, n);
    } else if (host) {
        mixInto(out, host, n);
        sumSquares(frameSums_[0], host, n);
    } else if (guests) {
        mixInto(out, guests, n);
        sumSquares(frameSums_[1], guests, n);
    } // else both silent: out is already 0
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
