#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>

namespace kalto::KaltoLogo {

// The logo drawn in code: three rounded squares and a slim four-pointed star, from a 103-unit
// square design, scaled so the design square becomes `side` pixels. Origin top left, y downward.
QPainterPath path(double side);

// The logo filled in `colour` on a transparent square of `side` pixels.
QImage image(int side, const QColor &colour);

// The tray's sizes, in pixels.
inline constexpr int traySizes[] = {16, 22, 24, 32, 48, 64};

// The tray icon. A symbolic theme icon named after the app, when the icon theme has it, so the
// panel colours it to suit itself; else the logo drawn at the tray's sizes in `foreground` (the
// panel's text colour) and marked as a mask. Made once per foreground colour.
QIcon menuBar(const QColor &foreground);
QIcon menuBar(); // in the application palette's window-text colour

// The name of the symbolic icon installed beside the app's icon: the bundle id and "-symbolic".
QString symbolicIconName();

} // namespace kalto::KaltoLogo
