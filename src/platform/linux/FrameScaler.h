#pragma once

#include "platform/FrameSource.h"

#include <cstdint>
#include <vector>

struct SwsContext;

namespace kalto {

// Scales a BGRX picture into an NV12 frame (limited range, BT.709), fitted with its aspect kept and
// black bars around it.
//
// Where neither axis shrinks more than four times and the CPU has AVX2, one pass scales the BGRX rows
// bilinearly and converts colour only at the output's size (`Method::fused`); an axis that shrinks
// more than twice is first halved by averaging pairs, so that two taps stay a proper filter.
// Otherwise libswscale does it, its context cached between calls with the same geometry.
// `Method::swscale` forces libswscale everywhere, `Method::fusedPlain` the one pass in plain code
// wherever it applies (both for comparisons: the plain code gives the vector code's very bytes,
// several times slower).
class FrameScaler {
  public:
    enum class Method { fused, fusedPlain, swscale };

    // The one-pass scaling's sampling: for each output column or row, the two source positions it
    // blends and the weight of the second (out of 1 << 14).
    struct Tap {
        int first = 0, second = 0, weight = 0;
    };

    explicit FrameScaler(Method method = Method::fused) : method(method) {}
    ~FrameScaler();
    FrameScaler(const FrameScaler &) = delete;
    FrameScaler &operator=(const FrameScaler &) = delete;

    // `pixels` points at the top-left of the part to scale; `stride` is the source's bytes per row.
    // False when the geometry is unusable.
    bool scale(const std::uint8_t *pixels, int width, int height, int stride, VideoFrame &out);

    // The same in horizontal strips, top to bottom, so that the whole source never has to be in
    // memory at once: begin, then slices covering rows 0 to height - 1 in order. The output does not
    // depend on where the strips are cut.
    bool begin(int width, int height, VideoFrame &out);
    bool slice(const std::uint8_t *pixels, int firstRow, int rows, int stride);

    // Whether this CPU runs the one-pass scaling's vector code.
    static bool hasVectorCode();
    // Whether the last `begin` chose the one-pass scaling.
    bool usesFusedPass() const { return fused; }

  private:
    bool beginSwscale(int width, int height, const FitRect &wanted);
    void paintBars(VideoFrame &out) const;
    bool scaleRows(const std::uint8_t *pixels, int firstRow, int rows, int stride);
    void beginFused(int width, int height);
    void sliceFused(const std::uint8_t *pixels, int firstRow, int rows, int stride);
    const std::uint8_t *sourceRow(int y) const;
    void planAcross();
    const std::uint8_t *halvedRow(int y);
    const std::int16_t *acrossRow(int y);
    void fusedRowPair(int pair);

    Method method;
    bool fused = false;
    SwsContext *context = nullptr;
    VideoFrame *target = nullptr;
    int srcWidth = 0, srcHeight = 0;
    int contextHeight = 0; // rows the scaling context takes: the source's, or the kept ones
    int step = 1;          // every step-th row is kept when the height shrinks many times
    std::vector<std::uint8_t> kept;
    FitRect fit;

    std::vector<Tap> columns, rows;
    int fusedWidth = 0, fusedHeight = 0; // the source size the taps were made for
    // An axis that shrinks more than twice is first halved by averaging pairs; the taps are for the
    // halved size.
    bool halveAcross = false, halveDown = false;
    int halfWidth = 0, halfHeight = 0;
    std::vector<std::uint8_t> halved; // one row of the halved source
    FitRect fusedFit;
    // Source rows that a later strip still needs, by row number modulo `carryRows`.
    static constexpr int carryRows = 16;
    std::vector<std::uint8_t> carry;
    int carryStride = 0;
    const std::uint8_t *strip = nullptr; // the current slice
    int stripFirst = 0, stripEnd = 0, stripStride = 0;
    int nextPair = 0; // the next output row pair to make
    // Source rows scaled across (blue, green, red, 0 per output pixel, in sixteenths of a level), by
    // row number modulo `carryRows`, and which row each slot holds.
    std::vector<std::int16_t> across;
    int acrossOf[carryRows] = {};
    // The vector code: columns [0, threeToTwoColumns) by the 3:2 code, [threeToTwoColumns, acrossEnd)
    // across by the general vector code, with its tables.
    int threeToTwoColumns = 0, acrossEnd = 0;
    std::vector<int> acrossStarts;
    std::vector<std::int8_t> acrossMasks;
    std::vector<std::int16_t> acrossWeights;
};

} // namespace kalto
