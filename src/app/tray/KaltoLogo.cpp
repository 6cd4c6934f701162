/*
 * Builds the logo as paths, composes the tray picture from them and chooses the icon the tray
 * gets. The path functions share one set of design measures and differ only by the scale factor
 * side / designSide, so parts built for the same side fit together. trayImage places those parts
 * on a tile, and menuBar collects its pictures at the tray's sizes or prefers a themed icon.
 * Finished icons are kept in a static map.
 */
#include "app/tray/KaltoLogo.h"

#include "BuildSettings.h"
#include "app/style/Palette.h"

#include <QDBusConnection>
#include <QDBusInterface>
#include <QDBusReply>
#include <QPainter>

#include <map>

namespace kalto::KaltoLogo {

namespace {
// The parts fill the design square closely: the lower squares end at 55 + 48 = 103, and the star's
// right tip at 77.4 + 25.4 = 102.8. Changing one measure alone can push a part over the edge or
// into its neighbour.
constexpr double designSide = 103;
constexpr double squareSide = 48;
constexpr double squareRadius = 14.4;
constexpr double starX = 77.4, starY = 25.6, starReach = 25.4;
constexpr double starPull = 3.556; // 0.14 of the reach: where the edges' control points sit
constexpr double dotRadius = 22;   // the recording dot: about a square's size, on the star's centre

// The tile of the drawn tray icon: the app icon's (eggshell, a 28/128 corner), with the logo at
// 0.68 of its side and a rim dark enough to show on a light panel.
constexpr double tileCorner = 28.0 / 128;
constexpr double logoShare = 0.68;
const QColor tileRim(0x8a, 0x84, 0x7c);
const QColor starBlue(0x25, 0x63, 0xeb); // the app icon's star
} // namespace

QPainterPath squaresPath(double side) {
    const double k = side / designSide;
    QPainterPath squares;
    squares.setFillRule(Qt::WindingFill);
    auto square = [&](double x, double y) {
        squares.addRoundedRect(QRectF(x * k, y * k, squareSide * k, squareSide * k), squareRadius * k,
                               squareRadius * k);
    };
    square(0, 1.6);   // top left
    square(0, 55);    // bottom left
    square(53.4, 55); // bottom right
    return squares;
}

QPainterPath starPath(double side) {
    const double k = side / designSide;
    // The top, right, bottom and left tips, each edge a cubic curve whose two control points sit
    // at the centre pulled toward the corner between the edge's tips.
    QPainterPath star;
    star.setFillRule(Qt::WindingFill);
    const QPointF c(starX * k, starY * k);
    const double r = starReach * k, p = starPull * k;
    const QPointF top = c + QPointF(0, -r), right = c + QPointF(r, 0), bottom = c + QPointF(0, r),
                  left = c + QPointF(-r, 0);
    star.moveTo(top);
    // Using the same control point twice bends the edge deep toward the centre. Its midpoint lies
    // (6 * 3.556 + 25.4) / 8, about 5.8 units, from the centre on each axis, where a straight edge
    // would pass at 12.7.
    star.cubicTo(c + QPointF(p, -p), c + QPointF(p, -p), right);
    star.cubicTo(c + QPointF(p, p), c + QPointF(p, p), bottom);
    star.cubicTo(c + QPointF(-p, p), c + QPointF(-p, p), left);
    star.cubicTo(c + QPointF(-p, -p), c + QPointF(-p, -p), top);
    star.closeSubpath();
    return star;
}

QPainterPath recordingDotPath(double side) {
    const double k = side / designSide;
    QPainterPath dot;
    dot.addEllipse(QPointF(starX * k, starY * k), dotRadius * k, dotRadius * k);
    return dot;
}

QPainterPath path(double side) {
    // The logo starts as the squares' path, so it also takes their winding fill rule.
    QPainterPath logo = squaresPath(side);
    logo.addPath(starPath(side));
    return logo;
}

QImage image(int side, const QColor &colour) {
    QImage picture(side, side, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.fillPath(path(side), colour);
    return picture;
}

QImage trayImage(int side, bool recording) {
    QImage picture(side, side, QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setRenderHint(QPainter::Antialiasing);
    // The pen is one pixel wide and centred on the outline. The half-pixel inset keeps the whole
    // rim inside the picture and on full pixels: at side 16 the outline runs from 0.5 to 15.5.
    const QRectF tile = QRectF(0, 0, side, side).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(tileRim, 1));
    painter.setBrush(Palette::eggshell());
    painter.drawRoundedRect(tile, side * tileCorner, side * tileCorner);

    // At side 16 the logo is 10.88 pixels wide and starts 2.56 pixels in from each edge.
    const double logoSide = side * logoShare;
    painter.translate((side - logoSide) / 2, (side - logoSide) / 2);
    painter.setPen(Qt::NoPen);
    painter.fillPath(squaresPath(logoSide), Palette::ink());
    if (recording)
        painter.fillPath(recordingDotPath(logoSide), Palette::danger());
    else
        painter.fillPath(starPath(logoSide), starBlue);
    return picture;
}

QString symbolicIconName(bool recording) {
    return QString::fromLatin1(build::bundleId) +
           (recording ? QStringLiteral("-recording-symbolic") : QStringLiteral("-symbolic"));
}

bool statusNotifierHost() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusInterface watcher(QStringLiteral("org.kde.StatusNotifierWatcher"),
                           QStringLiteral("/StatusNotifierWatcher"),
                           QStringLiteral("org.kde.StatusNotifierWatcher"), bus);
    if (!watcher.isValid())
        return false;
    // The property is read over the bus; if that yields no value, the conversion gives false.
    return watcher.property("IsStatusNotifierHostRegistered").toBool();
}

QIcon menuBar(bool recording, bool panelColours) {
    static std::map<std::pair<bool, bool>, QIcon> made;
    // Both flags belong to the key, since each changes which icon results.
    const std::pair key(recording, panelColours);
    if (auto found = made.find(key); found != made.end())
        return found->second;
    QIcon drawn;
    // Each size is drawn from the paths rather than scaled from another, which keeps the rim one
    // pixel wide at all of them.
    for (int side : traySizes)
        drawn.addPixmap(QPixmap::fromImage(trayImage(side, recording)));
    const QString symbolic = symbolicIconName(recording);
    QIcon icon = panelColours && QIcon::hasThemeIcon(symbolic) ? QIcon::fromTheme(symbolic, drawn) : drawn;
    made.emplace(key, icon);
    return icon;
}

QIcon menuBar(bool recording) {
    // Asked on the first call and kept, so a change between idle and recording does not query the
    // bus again.
    static const bool panelColours = statusNotifierHost();
    return menuBar(recording, panelColours);
}

} // namespace kalto::KaltoLogo
