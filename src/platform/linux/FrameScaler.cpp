#include "platform/linux/FrameScaler.h"

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <cstring>

namespace kalto {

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
    const std::size_t lumaSize = std::size_t(out.width) * std::size_t(out.height);
    out.data.resize(lumaSize * 3 / 2);
    const FitRect wanted = fitInto(width, height, out.width, out.height);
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
        srcWidth = width;
        contextHeight = wantedContextHeight;
        fit = wanted;
    }
    srcHeight = height;
    step = wantedStep;
    if (step > 1)
        kept.resize(std::size_t(width) * std::size_t(contextHeight) * 4);
    else
        kept = {};
    // Black bars: only where the picture does not cover the frame.
    if (fit.width != out.width || fit.height != out.height) {
        std::memset(out.data.data(), 16, lumaSize);
        std::memset(out.data.data() + lumaSize, 128, lumaSize / 2);
    }
    target = &out;
    return true;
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
    if (step == 1)
        return scaleRows(pixels, firstRow, rows, stride);
    const std::size_t row = std::size_t(srcWidth) * 4;
    for (int y = firstRow; y < firstRow + rows; ++y)
        if (y % step == 0)
            std::memcpy(kept.data() + std::size_t(y / step) * row,
                        pixels + std::size_t(y - firstRow) * std::size_t(stride), row);
    return firstRow + rows < srcHeight || scaleRows(kept.data(), 0, contextHeight, int(row));
}

} // namespace kalto
