/*
 * Supplies the two fixed colour sets and computes the mark's shapes for a given width. The sets
 * are built on first use and handed out by reference, so callers share them for the rest of the
 * run. The geometry is worked out afresh at each call and carries no colour; the star's blue comes
 * from its own function.
 */
#include "widget/model/WidgetColors.h"

namespace kalto::widget {

namespace {

QColor rgb(double r, double g, double b, double a = 1.0) {
    return QColor::fromRgbF(float(r), float(g), float(b), float(a));
}

QColor white(double alpha) {
    return rgb(1, 1, 1, alpha);
}

} // namespace

const WidgetColors &WidgetColors::of(Appearance appearance) {
    // Values reach the members by position, in the order the struct declares them: reordering its
    // fields would swap colours here without a compile error.
    static const WidgetColors light{
        rgb(0.992, 0.988, 0.988),
        rgb(0, 0, 0),
        rgb(1, 1, 1),
        rgb(0.42, 0.396, 0.369),
        rgb(0.949, 0.937, 0.922),
        rgb(0.89, 0.875, 0.851),
        rgb(0.769, 0.169, 0.169),
        rgb(0.102, 0.478, 0.278),
        rgb(0.89, 0.949, 0.91),
    };
    static const WidgetColors dark{
        rgb(0.141, 0.133, 0.125),
        rgb(0.957, 0.949, 0.937),
        rgb(0, 0, 0),
        rgb(0.647, 0.624, 0.592),
        white(0.07),
        white(0.12),
        rgb(0.769, 0.169, 0.169),
        rgb(0.36, 0.77, 0.55),
        rgb(0.102, 0.478, 0.278, 0.25),
    };
    return appearance == Appearance::dark ? dark : light;
}

MarkGeometry MarkGeometry::of(double width) {
    MarkGeometry g;
    const double u = width / 24.0;
    g.unit = u;
    g.squares = {QRectF(u, 2 * u, 9 * u, 9 * u), QRectF(u, 13 * u, 9 * u, 9 * u),
                 QRectF(12 * u, 13 * u, 9 * u, 9 * u)};
    g.cornerRadius = 3 * u;
    g.starCentre = QPointF(17 * u, 6 * u);
    g.starReach = 4.5 * u;
    const QPointF c = g.starCentre;
    const double r = g.starReach;
    g.star.moveTo(c.x(), c.y() - r);
    // The centre as control point pulls each side inward. At width 24 the tips are (17, 1.5),
    // (21.5, 6), (17, 10.5) and (12.5, 6).
    g.star.quadTo(c, QPointF(c.x() + r, c.y()));
    g.star.quadTo(c, QPointF(c.x(), c.y() + r));
    g.star.quadTo(c, QPointF(c.x() - r, c.y()));
    g.star.quadTo(c, QPointF(c.x(), c.y() - r));
    g.star.closeSubpath();
    g.star.setFillRule(Qt::WindingFill);
    return g;
}

QColor markBlue() {
    return rgb(0.145, 0.388, 0.922);
}

} // namespace kalto::widget
