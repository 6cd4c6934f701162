#pragma once

#include <QColor>
#include <QPainterPath>
#include <QRectF>

#include <array>

namespace kalto::widget {

enum class Appearance { light, dark };

// The widget's nine colours for one appearance (sRGB). `red` is the same in both.
struct WidgetColors {
    QColor background;  // the widget's container
    QColor ink;         // main text, solid pills, the mark's squares, filled week dots
    QColor inkOnButton; // text on ink
    QColor muted;       // secondary text, captions
    QColor tray;        // row backgrounds, ghost pills
    QColor off;         // empty week dots
    QColor red;         // recording dot, timer, recording header text
    QColor green;       // next-steps badge text
    QColor greenSoft;   // next-steps badge background

    static const WidgetColors &of(Appearance appearance);
};

// The product mark, designed on a 24 x 24 grid and drawn from the top-left corner at unit
// u = width / 24: three rounded ink squares and a blue four-pointed star with concave sides.
struct MarkGeometry {
    double unit = 0;
    std::array<QRectF, 3> squares; // 9u x 9u each
    double cornerRadius = 0;       // 3u
    QPointF starCentre;            // (17u, 6u)
    double starReach = 0;          // 4.5u
    QPainterPath star;             // four quadratic curves through the centre as control point

    static MarkGeometry of(double width);
};

// The star's fixed colour, the same in both appearances.
QColor markBlue();

} // namespace kalto::widget
