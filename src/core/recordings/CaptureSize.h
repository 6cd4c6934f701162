#pragma once

namespace kalto {

// Output size of a capture's video: a window is always written at 1280 x 720; a display keeps its
// aspect ratio, scaled down to at most 1280 wide, both sides even and at least 2.
struct CaptureSize {
    int width = 0;
    int height = 0;
    bool operator==(const CaptureSize &) const = default;
};

enum class CaptureKind { window, display };

// `width` and `height` are the target's size in points. The arithmetic is done in double exactly as
// written (scale = min(1280 / width, 1); side = 2 x trunc(side x scale x 0.5)), so some widths above
// 1280 give 1278. A side that is not a positive finite number gives 2.
CaptureSize captureSize(CaptureKind kind, double width, double height);

} // namespace kalto
