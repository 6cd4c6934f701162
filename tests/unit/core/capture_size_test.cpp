/*
 * Runs captureSize over a table of capture kinds and side lengths and compares the result exactly
 * with the size written in the row. Windows get one fixed output, while displays are scaled down
 * when too wide and then have each side cut to an even number. The rows all pass through one
 * parameterized test body, so a new case needs only a new row.
 */
#include "core/recordings/CaptureSize.h"

#include <gtest/gtest.h>

#include <limits>

using namespace kalto;

namespace {

struct SizeCase {
    CaptureKind kind;
    double width;
    double height;
    CaptureSize expected;
};

class CaptureSizeTable : public ::testing::TestWithParam<SizeCase> {};

TEST_P(CaptureSizeTable, GivesTheOutputSize) {
    const auto &c = GetParam();
    // The sides are printed on failure because the parameter's index alone does not tell which row
    // broke.
    EXPECT_EQ(captureSize(c.kind, c.width, c.height), c.expected) << c.width << " x " << c.height;
}

constexpr double inf = std::numeric_limits<double>::infinity();
// NaN compares false with every number, so a plain test such as width < 2 would let it through;
// the nan rows pin its result to 2.
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// For 1512 x 982 the scale is 1280 / 1512, which gives a height of about 831.3; half of that is
// cut to 415 and doubled to 830. A width of NaN or infinity becomes 2 and leaves the height
// unscaled, as in 720.
INSTANTIATE_TEST_SUITE_P(Sizes, CaptureSizeTable,
                         ::testing::Values(
                             // A window is always 1280 x 720, whatever its size.
                             SizeCase{CaptureKind::window, 300, 600, {1280, 720}},
                             SizeCase{CaptureKind::window, 3840, 2160, {1280, 720}},
                             // Displays: scaled down to 1280 wide, aspect kept, even sides.
                             SizeCase{CaptureKind::display, 1512, 982, {1280, 830}},
                             SizeCase{CaptureKind::display, 1280, 800, {1280, 800}},
                             SizeCase{CaptureKind::display, 1920, 1080, {1280, 720}},
                             SizeCase{CaptureKind::display, 3000, 1000, {1280, 426}},
                             // The floating-point product 2139 x (1280 / 2139) x 0.5 falls just under 640.
                             SizeCase{CaptureKind::display, 2139, 1200, {1278, 718}},
                             // Smaller displays are not enlarged; odd sides are made even downwards.
                             SizeCase{CaptureKind::display, 1025, 767, {1024, 766}},
                             SizeCase{CaptureKind::display, 800.9, 600.5, {800, 600}},
                             // Each side at least 2.
                             SizeCase{CaptureKind::display, 1, 1, {2, 2}},
                             SizeCase{CaptureKind::display, 100000, 10, {1280, 2}},
                             SizeCase{CaptureKind::display, 0, 0, {2, 2}},
                             SizeCase{CaptureKind::display, -100, 50, {2, 50}},
                             SizeCase{CaptureKind::display, nan, 720, {2, 720}},
                             SizeCase{CaptureKind::display, inf, 720, {2, 720}},
                             SizeCase{CaptureKind::display, 1280, nan, {1280, 2}}));

} // namespace
