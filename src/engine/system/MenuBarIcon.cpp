/*
 * Judges from one snapshot of the tray item whether it can be seen and whether it has room, by
 * comparing rectangles. No state is kept, so the same input gives the same result. A missing tray
 * makes the item hidden, but does not count as a lack of room.
 */
#include "engine/system/MenuBarIcon.h"

#include "core/base/Text.h"

namespace kalto::MenuBarIcon {

namespace {

bool hasNotch(const ProbeScreen &screen) {
    return screen.topLeftArea && screen.topRightArea;
}

// The band between the two top areas, from `top` down `height`.
QRectF notchBand(const ProbeScreen &screen, double top, double height) {
    // With a left area ending at 600 and a right one starting at 800, the band starts at 600 and
    // is 200 wide.
    const double left = screen.topLeftArea->right();
    return QRectF(left, top, screen.topRightArea->left() - left, height);
}

QString number(double value) {
    return text::numberText(value).value_or(QStringLiteral("nan"));
}

} // namespace

bool hidden(const MenuBarProbeInput &input) {
    if (!input.trayAvailable || !input.visible)
        return true;
    if (!input.frame)
        return false; // a tray without geometry: shown, position unknown
    if (!input.screen)
        return true;
    const ProbeScreen &screen = *input.screen;
    const QRectF &item = *input.frame;
    if (hasNotch(screen)) {
        const QRectF &left = *screen.topLeftArea;
        if (notchBand(screen, left.top(), left.height()).intersects(item))
            return true;
    }
    // The whole item must lie on the screen; one partly over an edge counts as hidden.
    return !screen.frame.contains(item);
}

bool noRoom(const MenuBarProbeInput &input) {
    if (!input.trayAvailable || !input.frame)
        return false;
    const std::optional<ProbeScreen> &screen = input.screen ? input.screen : input.mainScreen;
    if (!screen)
        return false;
    const QRectF &item = *input.frame;
    // The band takes the item's own top and height, so only the horizontal overlap decides here.
    if (hasNotch(*screen) && notchBand(*screen, item.top(), item.height()).intersects(item))
        return true;
    if (screen->frame.left() > item.left())
        return true;
    // Ending exactly at the screen's edge still counts as room.
    return item.right() > screen->frame.right();
}

std::optional<QRectF> frame(const MenuBarProbeInput &input) {
    if (!input.trayAvailable)
        return std::nullopt;
    return input.frame;
}

QString frameText(const std::optional<QRectF> &frame) {
    if (!frame)
        return QStringLiteral("none");
    return number(frame->x()) + u',' + number(frame->y()) + u' ' + number(frame->width()) + u'\u00d7' +
           number(frame->height());
}

} // namespace kalto::MenuBarIcon
