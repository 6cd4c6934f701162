#include "platform/linux/FrameScaler.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <algorithm>
#include <cstring>

namespace kalto {

namespace {

// Taps: positions and weights in 1 / 2^14 of a source pixel.
constexpr int tapBits = 14;
constexpr int tapOne = 1 << tapBits;

// Colour is converted from red, green and blue in sixteenths of a level (0 to 4080).
// Luma: each term is rounded as (x * k + 2^14) >> 15 with x the sixteenths times 8, giving the term in
// sixteenths of a luma level; k = 4096 * 219 / 255 * the BT.709 weight.
constexpr int lumaRed = 748, lumaGreen = 2516, lumaBlue = 254;
constexpr int lumaBias = 16 * 16 + 8; // the limited range's black, and rounding
// Chroma of a 2 x 2 block from the sums of its four pixels' sixteenths: coefficients in 1 / 2^22 of
// a level per sum unit; each row sums to 0 so that greys give exactly 128.
constexpr int chromaShift = 22;
constexpr int cbBlue = 28784, cbRed = -6596, cbGreen = -cbBlue - cbRed;
constexpr int crRed = 28784, crBlue = -2639, crGreen = -crRed - crBlue;

inline int lumaTerm(int sixteenths, int k) {
    return (sixteenths * 8 * k + (1 << 14)) >> 15;
}

inline std::uint8_t clampByte(int v) {
    return std::uint8_t(std::clamp(v, 0, 255));
}

inline std::uint8_t luma(int b, int g, int r) {
    return clampByte((lumaTerm(b, lumaBlue) + lumaTerm(g, lumaGreen) + lumaTerm(r, lumaRed) + lumaBias) >> 4);
}

inline std::uint8_t chroma(int b, int g, int r, int kb, int kg, int kr) {
    return clampByte(((kb * b + kg * g + kr * r + (1 << (chromaShift - 1))) >> chromaShift) + 128);
}

// Where output position `i` of `out` samples a source of `in` positions: centres aligned, clamped at
// the edges.
std::vector<FrameScaler::Tap> makeTaps(int in, int out) {
    std::vector<FrameScaler::Tap> taps(static_cast<std::size_t>(out));
    for (int i = 0; i < out; ++i) {
        const std::int64_t num = std::int64_t(2 * i + 1) * in * tapOne, den = std::int64_t(2) * out;
        const std::int64_t at =
            std::clamp<std::int64_t>((num + den / 2) / den - tapOne / 2, 0, std::int64_t(in - 1) * tapOne);
        FrameScaler::Tap &t = taps[std::size_t(i)];
        t.first = int(at >> tapBits);
        t.second = std::min(t.first + 1, in - 1);
        t.weight = int(at & (tapOne - 1));
    }
    return taps;
}

inline int roundedHigh(int x, int y) { // (x * y) / 2^15, rounded: the vector code's rounding multiply
    return (x * y + (1 << 14)) >> 15;
}

inline std::uint8_t halfway(int a, int b) { // the rounding average the vector code makes
    return std::uint8_t((a + b + 1) >> 1);
}

// A row of the half-size source where an axis shrinks more than twice: pixels averaged in pairs
// across (`pairs`), rows averaged in pairs down (`below` the row under `row`, or null), down first.
// `width` is the source's, `from` the first output pixel to make.
void halvePlain(const std::uint8_t *row, const std::uint8_t *below, int width, bool pairs, int from, int to,
                std::uint8_t *out) {
    for (int x = from; x < to; ++x)
        for (int c = 0; c < 4; ++c) {
            auto at = [&](int i) {
                const std::size_t k = std::size_t(std::min(i, width - 1)) * 4 + std::size_t(c);
                return below ? halfway(row[k], below[k]) : row[k];
            };
            out[x * 4 + c] = pairs ? halfway(at(2 * x), at(2 * x + 1)) : at(x);
        }
}

// One source row across, output columns [from, to): blue, green, red and 0 per output pixel, in
// sixteenths of a level.
void acrossPlain(const std::uint8_t *row, const FrameScaler::Tap *columns, int from, int to,
                 std::int16_t *out) {
    for (int x = from; x < to; ++x) {
        const FrameScaler::Tap &t = columns[x];
        const std::uint8_t *p = row + t.first * 4, *q = row + t.second * 4;
        const int wb = t.weight, wa = tapOne - wb;
        for (int c = 0; c < 3; ++c)
            out[x * 4 + c] = std::int16_t((p[c] * wa + q[c] * wb + (1 << (tapBits - 5))) >> (tapBits - 4));
        out[x * 4 + 3] = 0;
    }
}

// Two output rows, columns [from, to) (both even), from their source rows scaled across: each row
// blended down (`downEven`, `downOdd`: the second row's weight), then luma and the chroma of each
// 2 x 2 block from the sum of its four pixels.
void downPlain(const std::int16_t *e0, const std::int16_t *e1, int downEven, const std::int16_t *o0,
               const std::int16_t *o1, int downOdd, int from, int to, std::uint8_t *yEven, std::uint8_t *yOdd,
               std::uint8_t *uv) {
    for (int x = from; x < to; x += 2) {
        int sum[3] = {};
        for (int dx = 0; dx < 2; ++dx) {
            const int i = (x + dx) * 4;
            int even[3], odd[3];
            for (int c = 0; c < 3; ++c) {
                even[c] = e0[i + c] + roundedHigh(e1[i + c] - e0[i + c], 2 * downEven);
                odd[c] = o0[i + c] + roundedHigh(o1[i + c] - o0[i + c], 2 * downOdd);
                sum[c] += even[c] + odd[c];
            }
            yEven[x + dx] = luma(even[0], even[1], even[2]);
            yOdd[x + dx] = luma(odd[0], odd[1], odd[2]);
        }
        uv[x] = chroma(sum[0], sum[1], sum[2], cbBlue, cbGreen, cbRed);
        uv[x + 1] = chroma(sum[0], sum[1], sum[2], crBlue, crGreen, crRed);
    }
}

#if defined(__x86_64__)
#pragma GCC push_options
#pragma GCC target("avx2")
// Twelve source pixels in the low lane, the next twelve in the high one.
inline __m256i loadLanes(const std::uint8_t *p) {
    return _mm256_inserti128_si256(
        _mm256_castsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i *>(p))),
        _mm_loadu_si128(reinterpret_cast<const __m128i *>(p + 48)), 1);
}

// One source row across, 3:2: four windows of three pixels, each giving output pixels 0 and 1 as
// [blue 0, blue 1, green 0, green 1, red 0, red 1, 0, 0] in quarters of a level.
inline void acrossThreeToTwo(const std::uint8_t *p, __m256i h[4]) {
    // Byte pairs with the 3/4 weight first: pixels (0, 1) for output 0, (2, 1) for output 1.
    const __m256i pairs = _mm256_setr_epi8(0, 4, 8, 4, 1, 5, 9, 5, 2, 6, 10, 6, -1, -1, -1, -1, //
                                           0, 4, 8, 4, 1, 5, 9, 5, 2, 6, 10, 6, -1, -1, -1, -1);
    const __m256i pairsAt4 = _mm256_setr_epi8(4, 8, 12, 8, 5, 9, 13, 9, 6, 10, 14, 10, -1, -1, -1, -1, //
                                              4, 8, 12, 8, 5, 9, 13, 9, 6, 10, 14, 10, -1, -1, -1, -1);
    const __m256i weights = _mm256_set1_epi16(0x0103);
    h[0] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(loadLanes(p), pairs), weights);
    h[1] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(loadLanes(p + 12), pairs), weights);
    h[2] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(loadLanes(p + 24), pairs), weights);
    h[3] = _mm256_maddubs_epi16(_mm256_shuffle_epi8(loadLanes(p + 32), pairsAt4), weights);
}

// Four windows' [b, g, r, 0] pairs into blue, green and red of eight output pixels.
inline void toPlanes(const __m256i w[4], __m256i &b, __m256i &g, __m256i &r) {
    const __m256i t0 = _mm256_unpacklo_epi32(w[0], w[1]), t1 = _mm256_unpacklo_epi32(w[2], w[3]);
    const __m256i t2 = _mm256_unpackhi_epi32(w[0], w[1]), t3 = _mm256_unpackhi_epi32(w[2], w[3]);
    b = _mm256_unpacklo_epi64(t0, t1);
    g = _mm256_unpackhi_epi64(t0, t1);
    r = _mm256_unpacklo_epi64(t2, t3);
}

inline __m256i lumaOf(__m256i b, __m256i g, __m256i r) {
    __m256i y = _mm256_mulhrs_epi16(_mm256_slli_epi16(b, 3), _mm256_set1_epi16(lumaBlue));
    y = _mm256_add_epi16(y, _mm256_mulhrs_epi16(_mm256_slli_epi16(g, 3), _mm256_set1_epi16(lumaGreen)));
    y = _mm256_add_epi16(y, _mm256_mulhrs_epi16(_mm256_slli_epi16(r, 3), _mm256_set1_epi16(lumaRed)));
    return _mm256_srai_epi16(_mm256_add_epi16(y, _mm256_set1_epi16(lumaBias)), 4);
}

// Chroma of four 2 x 2 blocks from the two rows' sums of eight pixels.
inline __m256i chromaOf(__m256i b, __m256i g, __m256i r, short kb, short kg, short kr) {
    __m256i c = _mm256_add_epi32(_mm256_madd_epi16(b, _mm256_set1_epi16(kb)),
                                 _mm256_madd_epi16(g, _mm256_set1_epi16(kg)));
    c = _mm256_add_epi32(c, _mm256_madd_epi16(r, _mm256_set1_epi16(kr)));
    c = _mm256_add_epi32(c, _mm256_set1_epi32(1 << (chromaShift - 1)));
    return _mm256_add_epi32(_mm256_srai_epi32(c, chromaShift), _mm256_set1_epi32(128));
}

// The exact 3:2 shrink on both axes: source rows 3k, 3k + 1, 3k + 2 make output rows 2k (weights 3/4,
// 1/4) and 2k + 1 (1/4, 3/4), and the same across. Each group makes 16 output columns of both rows
// from 24 source pixels of each row, with the same arithmetic as the plain code.
void threeToTwoAvx2(const std::uint8_t *r0, const std::uint8_t *r1, const std::uint8_t *r2, int groups,
                    std::uint8_t *yEven, std::uint8_t *yOdd, std::uint8_t *uv) {
    const __m256i three = _mm256_set1_epi16(3);
    const __m256i interleave = _mm256_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15, //
                                                0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    for (int i = 0; i < groups; ++i) {
        const int at = i * 96;
        // The hardware's own prefetching falls behind on pictures that are not in the cache.
        _mm_prefetch(reinterpret_cast<const char *>(r0 + at + 1024), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(r1 + at + 1024), _MM_HINT_T0);
        _mm_prefetch(reinterpret_cast<const char *>(r2 + at + 1024), _MM_HINT_T0);
        __m256i h0[4], h1[4], h2[4], even[4], odd[4];
        acrossThreeToTwo(r0 + at, h0);
        acrossThreeToTwo(r1 + at, h1);
        acrossThreeToTwo(r2 + at, h2);
        for (int k = 0; k < 4; ++k) { // sixteenths of a level
            even[k] = _mm256_add_epi16(_mm256_mullo_epi16(h0[k], three), h1[k]);
            odd[k] = _mm256_add_epi16(_mm256_mullo_epi16(h2[k], three), h1[k]);
        }
        __m256i eb, eg, er, ob, og, orr;
        toPlanes(even, eb, eg, er);
        toPlanes(odd, ob, og, orr);
        // Lanes hold columns 0-7 and 8-15 of both rows: gather each row's 16 bytes.
        const __m256i lumas =
            _mm256_permute4x64_epi64(_mm256_packus_epi16(lumaOf(eb, eg, er), lumaOf(ob, og, orr)), 0xd8);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(yEven + i * 16), _mm256_castsi256_si128(lumas));
        _mm_storeu_si128(reinterpret_cast<__m128i *>(yOdd + i * 16), _mm256_extracti128_si256(lumas, 1));
        const __m256i sb = _mm256_add_epi16(eb, ob), sg = _mm256_add_epi16(eg, og),
                      sr = _mm256_add_epi16(er, orr);
        const __m256i cbcr = _mm256_packs_epi32(chromaOf(sb, sg, sr, cbBlue, cbGreen, cbRed),
                                                chromaOf(sb, sg, sr, crBlue, crGreen, crRed));
        const __m256i bytes = _mm256_shuffle_epi8(_mm256_packus_epi16(cbcr, cbcr), interleave);
        _mm_storeu_si128(reinterpret_cast<__m128i *>(uv + i * 16),
                         _mm256_castsi256_si128(_mm256_permute4x64_epi64(bytes, 0x08)));
    }
}

// One source row across for the general ratios, four output pixels a step: `starts` gives, per step,
// the first source pixel of the window for output pixels 0-1 and of the one for 2-3 (each window four
// pixels: with at most a 2x shrink, two neighbours' taps fit); `masks` (32 bytes a step) picks each
// output's two pixels' blue, green and red as byte pairs; `weights` (32 words a step) weigh them.
// Writes blue, green, red and 0 per output pixel in sixteenths of a level, as the plain code does.
void acrossAvx2(const std::uint8_t *row, const int *starts, const std::int8_t *masks,
                const std::int16_t *weights, int steps, std::int16_t *out) {
    const __m256i zero = _mm256_setzero_si256();
    const __m256i round = _mm256_set1_epi32(1 << (tapBits - 5));
    for (int i = 0; i < steps; ++i) {
        _mm_prefetch(reinterpret_cast<const char *>(row + starts[2 * i] * 4 + 2048), _MM_HINT_T0);
        __m256i px = _mm256_inserti128_si256(
            _mm256_castsi128_si256(
                _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + starts[2 * i] * 4))),
            _mm_loadu_si128(reinterpret_cast<const __m128i *>(row + starts[2 * i + 1] * 4)), 1);
        px = _mm256_shuffle_epi8(px, _mm256_loadu_si256(reinterpret_cast<const __m256i *>(masks + 32 * i)));
        // Outputs 0 and 2, then 1 and 3.
        const __m256i first =
            _mm256_madd_epi16(_mm256_unpacklo_epi8(px, zero),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + 32 * i)));
        const __m256i second =
            _mm256_madd_epi16(_mm256_unpackhi_epi8(px, zero),
                              _mm256_loadu_si256(reinterpret_cast<const __m256i *>(weights + 32 * i + 16)));
        const __m256i sixteenths =
            _mm256_packs_epi32(_mm256_srai_epi32(_mm256_add_epi32(first, round), tapBits - 4),
                               _mm256_srai_epi32(_mm256_add_epi32(second, round), tapBits - 4));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 16 * i), sixteenths);
    }
}

inline __m256i at8(const std::uint8_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

inline __m256i at(const std::int16_t *p) {
    return _mm256_loadu_si256(reinterpret_cast<const __m256i *>(p));
}

// Blue, green and red sums of each pixel's luma terms: [blue + green, red] per pixel.
inline __m256i lumaTerms(__m256i bgrx) {
    const __m256i k = _mm256_setr_epi16(lumaBlue, lumaGreen, lumaRed, 0, lumaBlue, lumaGreen, lumaRed, 0, //
                                        lumaBlue, lumaGreen, lumaRed, 0, lumaBlue, lumaGreen, lumaRed, 0);
    return _mm256_madd_epi16(_mm256_mulhrs_epi16(_mm256_slli_epi16(bgrx, 3), k), _mm256_set1_epi16(1));
}

// Two output rows from their scaled-across source rows, eight columns a step: each row blended down
// (`downEven`, `downOdd`: the second row's weight, out of 1 << 14), then luma and the chroma of each
// 2 x 2 block, with the plain code's arithmetic.
void downAvx2(const std::int16_t *e0, const std::int16_t *e1, int downEven, const std::int16_t *o0,
              const std::int16_t *o1, int downOdd, int steps, std::uint8_t *yEven, std::uint8_t *yOdd,
              std::uint8_t *uv) {
    const __m256i we = _mm256_set1_epi16(std::int16_t(2 * downEven)),
                  wo = _mm256_set1_epi16(std::int16_t(2 * downOdd));
    const __m256i bias = _mm256_set1_epi32(lumaBias);
    const __m256i kb = _mm256_setr_epi16(cbBlue, cbGreen, cbRed, 0, cbBlue, cbGreen, cbRed, 0, //
                                         cbBlue, cbGreen, cbRed, 0, cbBlue, cbGreen, cbRed, 0);
    const __m256i kr = _mm256_setr_epi16(crBlue, crGreen, crRed, 0, crBlue, crGreen, crRed, 0, //
                                         crBlue, crGreen, crRed, 0, crBlue, crGreen, crRed, 0);
    const __m256i chromaRound = _mm256_set1_epi32(1 << (chromaShift - 1));
    const __m256i chromaZero = _mm256_set1_epi32(128);
    const __m128i pairs = _mm_setr_epi8(0, 4, 1, 5, 2, 6, 3, 7, 8, 12, 9, 13, 10, 14, 11, 15);
    for (int i = 0; i < steps; ++i) {
        const int k = 32 * i;
        __m256i even[2], odd[2];
        for (int j = 0; j < 2; ++j) { // pixels 0-3, 4-7
            const __m256i a = at(e0 + k + 16 * j), c = at(o0 + k + 16 * j);
            even[j] = _mm256_add_epi16(a, _mm256_mulhrs_epi16(_mm256_sub_epi16(at(e1 + k + 16 * j), a), we));
            odd[j] = _mm256_add_epi16(c, _mm256_mulhrs_epi16(_mm256_sub_epi16(at(o1 + k + 16 * j), c), wo));
        }
        // Luma, in the order [0, 1, 4, 5 | 2, 3, 6, 7] within each row.
        const __m256i ye = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_hadd_epi32(lumaTerms(even[0]), lumaTerms(even[1])), bias), 4);
        const __m256i yo = _mm256_srai_epi32(
            _mm256_add_epi32(_mm256_hadd_epi32(lumaTerms(odd[0]), lumaTerms(odd[1])), bias), 4);
        const __m256i yBytes = _mm256_packus_epi16(_mm256_packs_epi32(ye, yo), _mm256_setzero_si256());
        // Lane 0 holds 0-1 and 4-5, lane 1 2-3 and 6-7: interleaved by twos they come in order.
        const __m128i lumas =
            _mm_unpacklo_epi16(_mm256_castsi256_si128(yBytes), _mm256_extracti128_si256(yBytes, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(yEven + 8 * i), lumas);
        _mm_storel_epi64(reinterpret_cast<__m128i *>(yOdd + 8 * i), _mm_unpackhi_epi64(lumas, lumas));
        // Chroma: per pixel, then per block: [cb 0, cb 2, cr 0, cr 2 | cb 1, cb 3, cr 1, cr 3].
        const __m256i s0 = _mm256_add_epi16(even[0], odd[0]), s1 = _mm256_add_epi16(even[1], odd[1]);
        const __m256i cb = _mm256_hadd_epi32(_mm256_madd_epi16(s0, kb), _mm256_madd_epi16(s1, kb));
        const __m256i cr = _mm256_hadd_epi32(_mm256_madd_epi16(s0, kr), _mm256_madd_epi16(s1, kr));
        const __m256i c = _mm256_add_epi32(
            _mm256_srai_epi32(_mm256_add_epi32(_mm256_hadd_epi32(cb, cr), chromaRound), chromaShift),
            chromaZero);
        const __m256i cBytes = _mm256_packus_epi16(_mm256_packs_epi32(c, c), _mm256_setzero_si256());
        const __m128i blocks =
            _mm_unpacklo_epi8(_mm256_castsi256_si128(cBytes), _mm256_extracti128_si256(cBytes, 1));
        _mm_storel_epi64(reinterpret_cast<__m128i *>(uv + 8 * i), _mm_shuffle_epi8(blocks, pairs));
    }
}

// The half-size row of `halvePlain` with both axes halved, eight output pixels a step.
void halveAvx2(const std::uint8_t *row, const std::uint8_t *below, int steps, std::uint8_t *out) {
    for (int i = 0; i < steps; ++i) {
        const __m256i a = _mm256_avg_epu8(at8(row + 64 * i), at8(below + 64 * i)),
                      b = _mm256_avg_epu8(at8(row + 64 * i + 32), at8(below + 64 * i + 32));
        // Even and odd pixels of the sixteen, lane by lane: [0, 2, 8, 10 | 4, 6, 12, 14].
        const __m256i even = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(2, 0, 2, 0)));
        const __m256i odd = _mm256_castps_si256(
            _mm256_shuffle_ps(_mm256_castsi256_ps(a), _mm256_castsi256_ps(b), _MM_SHUFFLE(3, 1, 3, 1)));
        _mm256_storeu_si256(reinterpret_cast<__m256i *>(out + 32 * i),
                            _mm256_permute4x64_epi64(_mm256_avg_epu8(even, odd), _MM_SHUFFLE(3, 1, 2, 0)));
    }
}

#pragma GCC pop_options

#endif

} // namespace

bool FrameScaler::hasVectorCode() {
#if defined(__x86_64__)
    static const bool yes = __builtin_cpu_supports("avx2");
    return yes;
#else
    return false;
#endif
}

FrameScaler::~FrameScaler() {
    sws_freeContext(context);
}

bool FrameScaler::scale(const std::uint8_t *pixels, int width, int height, int stride, VideoFrame &out) {
    if (!pixels || stride < width * 4 || !begin(width, height, out))
        return false;
    return slice(pixels, 0, height, stride);
}

bool FrameScaler::begin(int width, int height, VideoFrame &out) {
    target = nullptr;
    if (width <= 0 || height <= 0 || out.width < 2 || out.height < 2 || out.width % 2 || out.height % 2)
        return false;
    out.data.resize(std::size_t(out.width) * std::size_t(out.height) * 3 / 2);
    const FitRect wanted = fitInto(width, height, out.width, out.height);
    // Two taps make a proper bilinear filter while each axis shrinks at most twice; up to four times,
    // an axis is first halved by averaging pairs. Without its vector code the one-pass scaling costs
    // several times libswscale's: the plain code is there for comparisons only.
    const bool twoTaps = 4 * wanted.width >= width && 4 * wanted.height >= height;
    fused = twoTaps && (method == Method::fusedPlain || (method == Method::fused && hasVectorCode()));
    if (fused) {
        fit = wanted;
        beginFused(width, height);
    } else if (!beginSwscale(width, height, wanted)) {
        return false;
    }
    paintBars(out);
    target = &out;
    return true;
}

// Black bars: only where the picture does not cover the frame; the scaling writes the rest.
void FrameScaler::paintBars(VideoFrame &out) const {
    std::uint8_t *luma = out.data.data();
    std::uint8_t *chromaPlane = luma + std::size_t(out.width) * std::size_t(out.height);
    const auto w = std::size_t(out.width);
    const auto right = std::size_t(fit.x + fit.width);
    for (int y = 0; y < out.height; ++y) {
        std::uint8_t *row = luma + std::size_t(y) * w;
        std::uint8_t *uv = chromaPlane + std::size_t(y / 2) * w;
        const bool inside = y >= fit.y && y < fit.y + fit.height;
        const std::size_t left = inside ? std::size_t(fit.x) : w;
        std::memset(row, 16, left);
        if (y % 2 == 0)
            std::memset(uv, 128, left);
        if (inside && right < w) {
            std::memset(row + right, 16, w - right);
            if (y % 2 == 0)
                std::memset(uv + right, 128, w - right);
        }
    }
}

bool FrameScaler::beginSwscale(int width, int height, const FitRect &wanted) {
    // libswscale fails on strips when it shrinks the height many times (a display into a 2 x 2
    // frame); there every `step`-th row is kept and the kept rows are scaled at once.
    const int wantedStep = height > 4 * wanted.height ? height / (2 * wanted.height) : 1;
    const int wantedContextHeight = (height + wantedStep - 1) / wantedStep;
    if (!context || width != srcWidth || wantedContextHeight != contextHeight || !(wanted == fit)) {
        SwsContext *next = sws_getCachedContext(context, width, wantedContextHeight, AV_PIX_FMT_BGR0,
                                                wanted.width, wanted.height, AV_PIX_FMT_NV12,
                                                SWS_FAST_BILINEAR, nullptr, nullptr, nullptr);
        if (!next)
            return false;
        context = next;
        // Full-range RGB in; limited-range BT.709 out.
        sws_setColorspaceDetails(context, sws_getCoefficients(SWS_CS_ITU709), 1,
                                 sws_getCoefficients(SWS_CS_ITU709), 0, 0, 1 << 16, 1 << 16);
        contextHeight = wantedContextHeight;
        fit = wanted;
    }
    srcWidth = width;
    srcHeight = height;
    step = wantedStep;
    if (step > 1)
        kept.resize(std::size_t(width) * std::size_t(contextHeight) * 4);
    else
        kept = {};
    return true;
}

void FrameScaler::beginFused(int width, int height) {
    if (width != fusedWidth || height != fusedHeight || !(fit == fusedFit)) {
        fusedWidth = width;
        fusedHeight = height;
        fusedFit = fit;
        halveAcross = 2 * fit.width < width;
        halveDown = 2 * fit.height < height;
        halfWidth = halveAcross ? (width + 1) / 2 : width;
        halfHeight = halveDown ? (height + 1) / 2 : height;
        columns = makeTaps(halfWidth, fit.width);
        rows = makeTaps(halfHeight, fit.height);
        carryStride = width * 4;
        carry.assign(std::size_t(carryStride) * carryRows, 0);
        across.assign(std::size_t(fit.width) * 4 * carryRows, 0);
        halved.assign(halveAcross || halveDown ? std::size_t(halfWidth) * 4 : 0, 0);
        planAcross();
    }
    std::fill(std::begin(acrossOf), std::end(acrossOf), -1);
    // The swscale context no longer matches what `fit` and the sizes say.
    srcWidth = width;
    srcHeight = height;
    contextHeight = 0;
    nextPair = 0;
    stripFirst = stripEnd = 0;
}

// Which columns the vector code makes, and its tables.
void FrameScaler::planAcross() {
    const bool vector = method == Method::fused;
    threeToTwoColumns = 0;
    if (vector && !halveAcross && !halveDown && 2 * fusedWidth == 3 * fit.width &&
        2 * fusedHeight == 3 * fit.height)
        threeToTwoColumns = fit.width / 16 * 16;
    acrossStarts.clear();
    acrossMasks.clear();
    acrossWeights.clear();
    acrossEnd = threeToTwoColumns;
    if (!vector)
        return;
    // Steps of four output columns, in two windows of four source pixels that must hold both
    // columns' taps and lie inside the row.
    for (int x = threeToTwoColumns; x + 4 <= fit.width; x += 4) {
        bool fits = true;
        for (int half = 0; half < 2; ++half) {
            const Tap &a = columns[std::size_t(x + 2 * half)], &b = columns[std::size_t(x + 2 * half + 1)];
            fits = fits && b.second - a.first < 4 && a.first + 4 <= halfWidth;
        }
        if (!fits)
            break;
        for (int half = 0; half < 2; ++half) {
            const int start = columns[std::size_t(x + 2 * half)].first;
            acrossStarts.push_back(start);
            for (int o = 0; o < 2; ++o) { // lane `half`: outputs x + 2 * half + o
                const Tap &t = columns[std::size_t(x + 2 * half + o)];
                for (int c = 0; c < 4; ++c) {
                    acrossMasks.push_back(std::int8_t(c < 3 ? (t.first - start) * 4 + c : -1));
                    acrossMasks.push_back(std::int8_t(c < 3 ? (t.second - start) * 4 + c : -1));
                }
            }
        }
        // Weights: outputs 0 and 2 (the low halves of the lanes), then 1 and 3.
        for (int o : {0, 2, 1, 3})
            for (int c = 0; c < 4; ++c) {
                const Tap &t = columns[std::size_t(x + o)];
                acrossWeights.push_back(std::int16_t(tapOne - t.weight));
                acrossWeights.push_back(std::int16_t(t.weight));
            }
        acrossEnd = x + 4;
    }
}

bool FrameScaler::scaleRows(const std::uint8_t *pixels, int firstRow, int rows, int stride) {
    VideoFrame &out = *target;
    std::uint8_t *luma = out.data.data();
    std::uint8_t *chroma = luma + std::size_t(out.width) * std::size_t(out.height);
    const std::uint8_t *src[4] = {pixels, nullptr, nullptr, nullptr};
    const int srcStride[4] = {stride, 0, 0, 0};
    std::uint8_t *dst[4] = {luma + std::size_t(fit.y) * std::size_t(out.width) + std::size_t(fit.x),
                            chroma + std::size_t(fit.y / 2) * std::size_t(out.width) + std::size_t(fit.x),
                            nullptr, nullptr};
    const int dstStride[4] = {out.width, out.width, 0, 0};
    // An early strip may give no output rows yet; the last gives the rest.
    return sws_scale(context, src, srcStride, firstRow, rows, dst, dstStride) >= 0;
}

bool FrameScaler::slice(const std::uint8_t *pixels, int firstRow, int rows, int stride) {
    if (!target || !pixels || rows <= 0 || firstRow < 0 || firstRow + rows > srcHeight ||
        stride < srcWidth * 4)
        return false;
    if (fused) {
        if (firstRow != stripEnd)
            return false; // strips come in order, without gaps
        sliceFused(pixels, firstRow, rows, stride);
        return true;
    }
    if (step == 1)
        return scaleRows(pixels, firstRow, rows, stride);
    const std::size_t row = std::size_t(srcWidth) * 4;
    for (int y = firstRow; y < firstRow + rows; ++y)
        if (y % step == 0)
            std::memcpy(kept.data() + std::size_t(y / step) * row,
                        pixels + std::size_t(y - firstRow) * std::size_t(stride), row);
    return firstRow + rows < srcHeight || scaleRows(kept.data(), 0, contextHeight, int(row));
}

const std::uint8_t *FrameScaler::sourceRow(int y) const {
    if (y >= stripFirst)
        return strip + std::size_t(y - stripFirst) * std::size_t(stripStride);
    return carry.data() + std::size_t(y % carryRows) * std::size_t(carryStride);
}

// Row `y` of the source, or of its half-size form where an axis shrinks more than twice.
const std::uint8_t *FrameScaler::halvedRow(int y) {
    if (!halveAcross && !halveDown)
        return sourceRow(y);
    const std::uint8_t *row = sourceRow(halveDown ? 2 * y : y);
    const std::uint8_t *below = halveDown ? sourceRow(std::min(2 * y + 1, srcHeight - 1)) : nullptr;
    int from = 0;
#if defined(__x86_64__)
    if (method == Method::fused && halveAcross && halveDown) {
        from = srcWidth / 16 * 8;
        halveAvx2(row, below, from / 8, halved.data());
    }
#endif
    halvePlain(row, below, srcWidth, halveAcross, from, halfWidth, halved.data());
    return halved.data();
}

// Row `y` (of the source or its half-size form) scaled across (the columns the 3:2 code does not make), kept
// while the next pairs need it.
const std::int16_t *FrameScaler::acrossRow(int y) {
    const int slot = y % carryRows;
    std::int16_t *out = across.data() + std::size_t(slot) * std::size_t(fit.width) * 4;
    if (acrossOf[slot] != y) {
        const std::uint8_t *row = halvedRow(y);
#if defined(__x86_64__)
        const int steps = (acrossEnd - threeToTwoColumns) / 4;
        if (steps > 0)
            acrossAvx2(row, acrossStarts.data(), acrossMasks.data(), acrossWeights.data(), steps,
                       out + threeToTwoColumns * 4);
#endif
        acrossPlain(row, columns.data(), acrossEnd, fit.width, out);
        acrossOf[slot] = y;
    }
    return out;
}

void FrameScaler::sliceFused(const std::uint8_t *pixels, int firstRow, int count, int stride) {
    strip = pixels;
    stripFirst = firstRow;
    stripEnd = firstRow + count;
    stripStride = stride;
    const int pairs = fit.height / 2;
    // The last source row that row `y` (of the source or its halved form) is made from.
    auto lastSource = [&](int y) { return halveDown ? std::min(2 * y + 1, srcHeight - 1) : y; };
    // Every row pair whose source rows have all arrived.
    while (nextPair < pairs && lastSource(rows[std::size_t(2 * nextPair + 1)].second) < stripEnd)
        fusedRowPair(nextPair++);
    // What the next pairs still need of this strip: the rows whose source rows have all arrived are
    // scaled across now (a pair spans at most five of them, so they fit the kept ones); the source
    // rows of the others are kept (at most ten where rows are halved). The 3:2 code reads source rows.
    int y = nextPair < pairs ? rows[std::size_t(2 * nextPair)].first : halfHeight;
    if (threeToTwoColumns == 0)
        for (; y < halfHeight && lastSource(y) < stripEnd; ++y)
            acrossRow(y);
    for (int row = std::max(halveDown ? 2 * y : y, stripFirst); row < stripEnd; ++row)
        std::memcpy(carry.data() + std::size_t(row % carryRows) * std::size_t(carryStride), sourceRow(row),
                    std::size_t(srcWidth) * 4);
    strip = nullptr;
}

void FrameScaler::fusedRowPair(int pair) {
    VideoFrame &out = *target;
    const auto w = std::size_t(out.width);
    std::uint8_t *lumaPlane = out.data.data() + std::size_t(fit.y) * w + std::size_t(fit.x);
    std::uint8_t *yEven = lumaPlane + std::size_t(2 * pair) * w, *yOdd = yEven + w;
    std::uint8_t *uv = out.data.data() + w * std::size_t(out.height) + std::size_t(fit.y / 2 + pair) * w +
                       std::size_t(fit.x);
    const Tap &even = rows[std::size_t(2 * pair)], &odd = rows[std::size_t(2 * pair + 1)];
    int from = 0;
#if defined(__x86_64__)
    if (threeToTwoColumns > 0) {
        threeToTwoAvx2(sourceRow(even.first), sourceRow(even.second), sourceRow(odd.second),
                       threeToTwoColumns / 16, yEven, yOdd, uv);
        from = threeToTwoColumns;
    }
#endif
    if (from == fit.width)
        return;
    const std::int16_t *e0 = acrossRow(even.first), *e1 = acrossRow(even.second), *o0 = acrossRow(odd.first),
                       *o1 = acrossRow(odd.second);
#if defined(__x86_64__)
    if (method == Method::fused) {
        const int steps = (fit.width - from) / 8;
        downAvx2(e0 + from * 4, e1 + from * 4, even.weight, o0 + from * 4, o1 + from * 4, odd.weight, steps,
                 yEven + from, yOdd + from, uv + from);
        from += steps * 8;
    }
#endif
    downPlain(e0, e1, even.weight, o0, o1, odd.weight, from, fit.width, yEven, yOdd, uv);
}

} // namespace kalto
