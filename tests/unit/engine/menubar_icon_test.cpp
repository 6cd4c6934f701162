// The tray room probe: whether the item is hidden, has no room, and its frame, over probe inputs.
#include "engine/system/MenuBarIcon.h"

#include <gtest/gtest.h>

namespace kalto {
namespace {

// No top areas here means no notch, so only the screen's edges limit an item: 1500 + 30 = 1530
// runs past 1512.
const ProbeScreen plain{QRectF(0, 0, 1512, 982), std::nullopt, std::nullopt};
// A screen with a notch between x 650 and 862; the top areas are 32 high.
const ProbeScreen notched{QRectF(0, 0, 1512, 982), QRectF(0, 0, 650, 32), QRectF(862, 0, 650, 32)};
// Starts at x 1512, where the other screens end, so an item at x 3000 fits here (up to 3432)
// though it lies outside the main screen.
const ProbeScreen second{QRectF(1512, 0, 1920, 1080), std::nullopt, std::nullopt};

// A row without a screen of its own still gets `plain` as the main screen; pass a second nullopt
// to have neither.
MenuBarProbeInput item(std::optional<QRectF> frame, std::optional<ProbeScreen> screen,
                       std::optional<ProbeScreen> main = plain) {
    MenuBarProbeInput in;
    in.trayAvailable = true;
    in.visible = true;
    in.frame = frame;
    in.screen = screen;
    in.mainScreen = main;
    return in;
}

TEST(MenuBarIcon, ProbeTable) {
    MenuBarProbeInput noTray;
    // The frame fits on the screen, so the cleared flag alone must make the item hidden, without
    // claiming a lack of room.
    MenuBarProbeInput invisible = item(QRectF(1400, 0, 30, 24), plain);
    invisible.visible = false;
    // `hidden` and `noRoom` are expected separately because neither implies the other: at y 40,
    // under the 32 high areas, x 700 to 730 has no room yet is not hidden.
    const struct {
        const char *name;
        MenuBarProbeInput input;
        bool hidden;
        bool noRoom;
        bool hasFrame;
    } cases[] = {
        {"no notch, fully visible", item(QRectF(1400, 0, 30, 24), plain), false, false, true},
        {"in the notch band", item(QRectF(700, 0, 60, 24), notched), true, true, true},
        {"notched screen, beside the notch", item(QRectF(1400, 0, 30, 24), notched), false, false, true},
        {"touching the notch's edge", item(QRectF(862, 0, 30, 24), notched), false, false, true},
        {"past the right edge", item(QRectF(1500, 0, 30, 24), plain), true, true, true},
        {"past the left edge", item(QRectF(-10, 0, 30, 24), plain), true, true, true},
        {"below the notch areas, in the band", item(QRectF(700, 40, 30, 24), notched), false, true, true},
        {"no tray at all", noTray, true, false, false},
        {"a tray without geometry", item(std::nullopt, std::nullopt), false, false, false},
        {"not visible", invisible, true, false, true},
        {"no screen of its own: hidden, room judged on the main screen",
         item(QRectF(1500, 0, 30, 24), std::nullopt), true, true, true},
        {"no screen and no main screen", item(QRectF(1500, 0, 30, 24), std::nullopt, std::nullopt), true,
         false, true},
        {"on a second screen", item(QRectF(3000, 0, 30, 24), second), false, false, true},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(MenuBarIcon::hidden(c.input), c.hidden) << c.name;
        EXPECT_EQ(MenuBarIcon::noRoom(c.input), c.noRoom) << c.name;
        EXPECT_EQ(MenuBarIcon::frame(c.input).has_value(), c.hasFrame) << c.name;
    }
}

TEST(MenuBarIcon, FrameText) {
    EXPECT_EQ(MenuBarIcon::frameText(std::nullopt), QStringLiteral("none"));
    EXPECT_EQ(MenuBarIcon::frameText(QRectF(1402.5, 0, 30, 24)), QStringLiteral("1402.5,0 30\u00d724"));
}

} // namespace
} // namespace kalto
