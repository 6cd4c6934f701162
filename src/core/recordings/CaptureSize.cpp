#include "core/recordings/CaptureSize.h"

#include "core/base/Checked.h"

#include <algorithm>

namespace kalto {

namespace {

int evenSide(double side, double scale) {
    if (!(side > 0))
        return 2;
    const auto half = checkedInt<int>(side * scale * 0.5);
    if (!half)
        return 2;
    return std::max(2, 2 * *half);
}

} // namespace

CaptureSize captureSize(CaptureKind kind, double width, double height) {
    if (kind == CaptureKind::window)
        return {1280, 720};
    // A width that is not a positive finite number leaves the scale at 1.
    const double scale = (width > 0 && width <= 1e300) ? std::min(1280.0 / width, 1.0) : 1.0;
    return {evenSide(width, scale), evenSide(height, scale)};
}

} // namespace kalto
