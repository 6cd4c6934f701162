#include "app/tray/KaltoLogo.h"

#include "BuildSettings.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPalette>

#include <map>

namespace kalto::KaltoLogo {

namespace {
constexpr double designSide = 103;
constexpr double squareSide = 48;
constexpr double squareRadius = 14.4;
constexpr double starX = 77.4, starY = 25.6, starReach = 25.4;
constexpr double starPull = 3.556; // 0.14 of the reach: where the edges' control points sit
} // namespace

QPainterPath path(double side) {
    const double k = side / designSide;
    QPainterPath logo;
    logo.setFillRule(Qt::WindingFill);
    auto square = [&](double x, double y) {
        logo.addRoundedRect(QRectF(x * k, y * k, squareSide * k, squareSide * k), squareRadius * k,
                            squareRadius * k);
    };
    square(0, 1.6);   // top left
    square(0, 55);    // bottom left
    square(53.4, 55); // bottom right

    // The star: top, right, bottom and left tips, each edge a cubic curve whose two control points
    // sit at the centre pulled toward the corner between the edge's tips.
    const QPointF c(starX * k, starY * k);
    const double r = starReach * k, p = starPull * k;
    const QPointF top = c + QPointF(0, -r), right = c + QPointF(r, 0), bottom = c + QPointF(0, r),
                  left = c + QPointF(-r, 0);
    logo.moveTo(top);
    logo.cubicTo(c + QPointF(p, -p), c + QPointF(p, -p), right);
    logo.cubicTo(c + QPointF(p, p), c + QPointF(p, p), bottom);
    logo.cubicTo(c + QPointF(-p, p), c + QPointF(-p, p), left);
    logo.cubicTo(c + QPointF(-p, -p), c + QPointF(-p, -p), top);
    logo.closeSubpath();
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

QString symbolicIconName() {
    return QString::fromLatin1(build::bundleId) + QStringLiteral("-symbolic");
}

QIcon menuBar(const QColor &foreground) {
    static std::map<QRgb, QIcon> made;
    const QRgb key = foreground.rgba();
    if (auto found = made.find(key); found != made.end())
        return found->second;
    QIcon drawn;
    for (int side : traySizes)
        drawn.addPixmap(QPixmap::fromImage(image(side, foreground)));
    drawn.setIsMask(true);
    QIcon icon =
        QIcon::hasThemeIcon(symbolicIconName()) ? QIcon::fromTheme(symbolicIconName(), drawn) : drawn;
    made.emplace(key, icon);
    return icon;
}

QIcon menuBar() {
    return menuBar(QGuiApplication::palette().color(QPalette::WindowText));
}

} // namespace kalto::KaltoLogo
