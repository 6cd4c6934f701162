#include "core/sound/Segmenter.h"

#include <algorithm>
#include <cmath>

namespace kalto {

std::optional<Phrase> Segmenter::push(float level, double atSec) {
    const bool speech = level >= threshold; // false for NaN
    if (frames == 0) {
        if (!speech)
            return std::nullopt;
        startSec = atSec;
        frames = 1;
        speechFrames += 1;
        silentFrames = 0;
    } else {
        frames += 1;
        if (speech) {
            speechFrames += 1;
            silentFrames = 0;
        } else {
            silentFrames += 1;
        }
    }
    if (pauseSec <= static_cast<double>(silentFrames) * frameSec ||
        maxSec <= static_cast<double>(frames) * frameSec)
        return close();
    return std::nullopt;
}

std::optional<Phrase> Segmenter::flush() {
    return close();
}

std::optional<Phrase> Segmenter::close() {
    const std::int64_t length = frames;
    const std::int64_t speech = speechFrames;
    frames = 0;
    speechFrames = 0;
    silentFrames = 0;
    if (minSpeechSec > static_cast<double>(speech) * frameSec)
        return std::nullopt;
    return Phrase{startSec, startSec + static_cast<double>(length) * frameSec};
}

float rms(std::span<const float> samples) {
    if (samples.empty())
        return 0.0f;
    float sum = 0.0f;
    for (float x : samples) {
        const float v = std::isfinite(x) ? x : 0.0f;
        sum += v * v;
    }
    return std::sqrt(sum / static_cast<float>(samples.size()));
}

namespace detail {

double oneDecimal(double x) {
    return std::round(x * 10.0) / 10.0;
}

namespace {

// The turn to extend, if any: the side's latest turn, when the phrase starts within 1 s of its end.
Turn *extendable(std::vector<Turn> &turns, Side who, double from) {
    // Scanning back stops at the side's latest turn: over a recording this visits each turn of the
    // other side about once, so it stays linear.
    for (auto it = turns.rbegin(); it != turns.rend(); ++it) {
        if (it->who != who)
            continue;
        if (from - it->to <= 1.0 && from >= it->from)
            return &*it;
        return nullptr;
    }
    return nullptr;
}

bool byStart(const Turn &a, const Turn &b) {
    return a.from < b.from;
}

} // namespace

void mergeTurn(std::vector<Turn> &turns, Side who, double from, double to) {
    if (!std::isfinite(from) || !std::isfinite(to))
        return;
    if (Turn *last = extendable(turns, who, from)) {
        last->to = std::max(last->to, oneDecimal(to));
        return;
    }
    const Turn turn{oneDecimal(from), oneDecimal(to), who};
    // Appending and sorting stably puts the new turn after every turn that starts no later.
    turns.insert(std::upper_bound(turns.begin(), turns.end(), turn, byStart), turn);
}

} // namespace detail

std::vector<Turn> addTurn(std::vector<Turn> turns, Side who, double from, double to) {
    if (!std::isfinite(from) || !std::isfinite(to))
        return turns;
    const bool ordered =
        std::all_of(turns.begin(), turns.end(), [](const Turn &t) { return std::isfinite(t.from); }) &&
        std::is_sorted(turns.begin(), turns.end(), detail::byStart);
    if (ordered) {
        detail::mergeTurn(turns, who, from, to);
        return turns;
    }
    // A list from elsewhere that is not in order: merge as usual, then sort the whole list.
    if (Turn *last = detail::extendable(turns, who, from)) {
        last->to = std::max(last->to, detail::oneDecimal(to));
        return turns;
    }
    turns.push_back(Turn{detail::oneDecimal(from), detail::oneDecimal(to), who});
    std::stable_sort(turns.begin(), turns.end(), [](const Turn &a, const Turn &b) {
        // NaN starts (never produced here) sort last, so the order stays strict and weak.
        if (std::isnan(a.from) || std::isnan(b.from))
            return !std::isnan(a.from) && std::isnan(b.from);
        return a.from < b.from;
    });
    return turns;
}

} // namespace kalto
