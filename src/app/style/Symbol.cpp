/*
 * Builds pictograms as vector paths and paints them in a Qt Quick item. Coordinates are fractions
 * of a unit square multiplied by the wanted size, so one set of numbers serves at any size.
 * symbolShape picks the path by name and says whether to stroke or fill it. SymbolItem stores only
 * the name, size, weight and colour, and asks for the shape again at each paint, so there is no
 * cached path to keep in step.
 */
#include "app/style/Symbol.h"

#include <QPainter>
#include <QtMath>

#include <algorithm>
#include <cmath>

namespace kalto {

namespace {

// The width is a share of the size that rises in a straight line with the weight: 0.09 at 400,
// 0.15 at 700, so 1.8 and 3.0 at size 20. The clamp holds the share between 0.03 and 0.19; without
// it a weight below -50 would give a negative width.
double strokeFor(double size, int weight) {
    const double w = std::clamp(weight, 100, 900);
    return size * (0.09 + (w - 400) * 0.0002);
}

QPainterPath polyline(std::initializer_list<QPointF> points, double size) {
    QPainterPath path;
    bool first = true;
    for (const QPointF &p : points) {
        if (first)
            path.moveTo(p * size);
        else
            path.lineTo(p * size);
        first = false;
    }
    return path;
}

QPainterPath gear(double size) {
    const QPointF c(size / 2, size / 2);
    QPainterPath body;
    body.addEllipse(c, size * 0.33, size * 0.33);
    // Eight teeth around the body.
    for (int i = 0; i < 8; ++i) {
        QPainterPath tooth;
        // Drawn around the origin, reaching from 0.48 to 0.28 of the size above it. The body's
        // radius is 0.33, so the foot of the tooth lies inside the body and the union leaves no
        // gap.
        tooth.addRect(QRectF(-size * 0.075, -size * 0.48, size * 0.15, size * 0.2));
        QTransform t;
        // The call made last acts on the points first: the tooth turns about the origin, then
        // moves to the centre. Swapped, it would swing around the box's corner.
        t.translate(c.x(), c.y());
        t.rotate(i * 45.0);
        body = body.united(t.map(tooth));
    }
    QPainterPath hole;
    hole.addEllipse(c, size * 0.14, size * 0.14);
    return body.subtracted(hole);
}

} // namespace

QStringList symbolNames() {
    return {QStringLiteral("checkmark"), QStringLiteral("xmark"), QStringLiteral("chevron.right"),
            QStringLiteral("gearshape"), QStringLiteral("exclamationmark.triangle")};
}

std::optional<SymbolShape> symbolShape(const QString &name, double size, int weight) {
    // The negated comparison also refuses NaN, for which a plain size <= 0 would be false.
    if (!(size > 0) || !std::isfinite(size))
        return std::nullopt;
    const double stroke = strokeFor(size, weight);
    SymbolShape shape;
    if (name == QLatin1String("checkmark")) {
        shape.path = polyline({{0.14, 0.54}, {0.40, 0.80}, {0.86, 0.22}}, size);
        shape.stroke = stroke;
    } else if (name == QLatin1String("xmark")) {
        shape.path = polyline({{0.2, 0.2}, {0.8, 0.8}}, size);
        shape.path.addPath(polyline({{0.8, 0.2}, {0.2, 0.8}}, size));
        shape.stroke = stroke;
    } else if (name == QLatin1String("chevron.right")) {
        shape.path = polyline({{0.36, 0.16}, {0.68, 0.5}, {0.36, 0.84}}, size);
        shape.stroke = stroke;
    } else if (name == QLatin1String("gearshape")) {
        shape.path = gear(size);
        shape.filled = true;
    } else if (name == QLatin1String("exclamationmark.triangle")) {
        shape.path = polyline({{0.5, 0.1}, {0.94, 0.88}, {0.06, 0.88}}, size);
        shape.path.closeSubpath();
        shape.path.addPath(polyline({{0.5, 0.38}, {0.5, 0.6}}, size));
        // The dot's radius follows the stroke, so it grows with the weight along with the bar
        // above it.
        shape.path.addEllipse(QPointF(0.5, 0.74) * size, stroke * 0.6, stroke * 0.6);
        shape.stroke = stroke;
    } else {
        return std::nullopt;
    }
    return shape;
}

SymbolItem::SymbolItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    reshape();
}

void SymbolItem::setName(const QString &name) {
    if (name == m_name)
        return;
    m_name = name;
    reshape();
}

void SymbolItem::setSize(double size) {
    if (size == m_size)
        return;
    m_size = size;
    reshape();
}

void SymbolItem::setWeight(int weight) {
    if (weight == m_weight)
        return;
    m_weight = weight;
    reshape();
}

void SymbolItem::setColor(const QColor &color) {
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

// Shared end of the setters that change the geometry. The implicit size lets a QML layout make
// room for the symbol, and the one signal notifies for name, size and weight together.
void SymbolItem::reshape() {
    setImplicitSize(m_size, m_size);
    Q_EMIT shapeChanged();
    update();
}

void SymbolItem::paint(QPainter *painter) {
    const auto shape = symbolShape(m_name, m_size, m_weight);
    if (!shape)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    // Centred in the item when it is larger than the symbol.
    painter->translate((width() - m_size) / 2, (height() - m_size) / 2);
    if (shape->filled)
        painter->fillPath(shape->path, m_color);
    if (shape->stroke > 0) {
        QPen pen(m_color, shape->stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
        painter->strokePath(shape->path, pen);
    }
}

} // namespace kalto
