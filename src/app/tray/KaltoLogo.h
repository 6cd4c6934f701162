#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPainterPath>

namespace kalto::KaltoLogo {

// The logo drawn in code: three rounded squares and a slim four-pointed star, from a 103-unit
// square design, scaled so the design square becomes `side` pixels. Origin top left, y downward.
QPainterPath path(double side);
// Its parts: the three squares; the star; the recording dot that takes the star's place while a
// recording runs (a disc on the star's centre).
QPainterPath squaresPath(double side);
QPainterPath starPath(double side);
QPainterPath recordingDotPath(double side);

// The logo filled in `colour` on a transparent square of `side` pixels.
QImage image(int side, const QColor &colour);

// The tray's sizes, in pixels.
inline constexpr int traySizes[] = {16, 22, 24, 32, 48, 64};

// The tray icon as the app draws it, for a panel whose colour it cannot know (light or dark): the
// app icon's form, the logo in ink on an eggshell tile with a darker rim, so it reads on both.
// While a recording runs, a red dot takes the star's place.
QImage trayImage(int side, bool recording);

// The tray icon. Where a StatusNotifier host shows the tray (`panelColours`), it loads the icon by
// its theme name and colours a symbolic icon to suit the panel: the installed symbolic icon is
// used then, when the icon theme has it. Elsewhere (an XEmbed tray, which shows the pixels as
// given), or without the theme icon, the drawn tile at the tray's sizes. Made once per form.
QIcon menuBar(bool recording, bool panelColours);
QIcon menuBar(bool recording = false); // panelColours: whether a StatusNotifier host is there

// Whether a StatusNotifier host is registered on the session bus: Qt then hands the tray icon to
// it, and it draws the icon and the menu. False without a session bus.
bool statusNotifierHost();

// The names of the symbolic icons installed beside the app's icon: the bundle id and "-symbolic",
// and the recording form, the bundle id and "-recording-symbolic".
QString symbolicIconName(bool recording = false);

} // namespace kalto::KaltoLogo
