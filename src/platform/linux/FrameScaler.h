#pragma once

#include "platform/FrameSource.h"

#include <cstdint>
#include <vector>

struct SwsContext;

namespace kalto {

// Scales a BGRX picture into an NV12 frame (limited range, BT.709), fitted with its aspect kept and
// black bars around it. The scaling context is cached between calls with the same geometry.
class FrameScaler {
  public:
    FrameScaler() = default;
    ~FrameScaler();
    FrameScaler(const FrameScaler &) = delete;
    FrameScaler &operator=(const FrameScaler &) = delete;

    // `pixels` points at the top-left of the part to scale; `stride` is the source's bytes per row.
    // False when the geometry is unusable.
    bool scale(const std::uint8_t *pixels, int width, int height, int stride, VideoFrame &out);

    // The same in horizontal strips, top to bottom, so that the whole source never has to be in
    // memory at once: begin, then slices covering rows 0 to height - 1 in order.
    bool begin(int width, int height, VideoFrame &out);
    bool slice(const std::uint8_t *pixels, int firstRow, int rows, int stride);

  private:
    bool scaleRows(const std::uint8_t *pixels, int firstRow, int rows, int stride);

    SwsContext *context = nullptr;
    VideoFrame *target = nullptr;
    int srcWidth = 0, srcHeight = 0;
    int contextHeight = 0; // rows the scaling context takes: the source's, or the kept ones
    int step = 1;          // every step-th row is kept when the height shrinks many times
    std::vector<std::uint8_t> kept;
    FitRect fit;
};

} // namespace kalto
