/*
 * Paints the mark and the pills' pictograms as vector shapes in Qt Quick items. Setters store a
 * changed value, signal it and request a repaint; painting then builds the shapes anew from the
 * item's current size. Pictograms come from a lookup by name that scales outlines to a square and
 * keeps filled and stroked parts apart, as they need different pens and brushes.
 */
#include "widget/views/Drawings.h"

#include "widget/model/WidgetColors.h"

#include <QPainter>

namespace kalto::widget {

MarkItem::MarkItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    // The shapes leave parts of the item unpainted, and what lies behind must show through there.
    setOpaquePainting(false);
}

void MarkItem::setInk(const QColor &ink) {
    if (ink == m_ink)
        return;
    m_ink = ink;
    Q_EMIT inkChanged();
    update();
}

void MarkItem::paint(QPainter *painter) {
    // The width alone sets the scale: 12 gives a unit of 0.5, and a smaller height does not shrink
    // the mark.
    const MarkGeometry g = MarkGeometry::of(width());
    painter->setRenderHint(QPainter::Antialiasing);
    painter->setPen(Qt::NoPen);
    painter->setBrush(m_ink);
    for (const QRectF &square : g.squares)
        painter->drawRoundedRect(square, g.cornerRadius, g.cornerRadius);
    painter->setBrush(markBlue());
    painter->drawPath(g.star);
}

std::optional<SymbolShape> symbolShape(const QString &name, double s) {
    SymbolShape shape;
    if (name == u"stop.fill") {
        shape.filled.addRoundedRect(QRectF(0.12 * s, 0.12 * s, 0.76 * s, 0.76 * s), 0.14 * s, 0.14 * s);
    } else if (name == u"video.fill") {
        // A camera: the body and the lens cone on its right.
        shape.filled.addRoundedRect(QRectF(0, 0.22 * s, 0.66 * s, 0.56 * s), 0.13 * s, 0.13 * s);
        QPainterPath cone;
        // The cone starts 0.04 s right of the body, which ends at 0.66 s, and widens from 0.12 s
        // to 0.52 s.
        cone.moveTo(0.7 * s, 0.44 * s);
        cone.lineTo(s, 0.24 * s);
        cone.lineTo(s, 0.76 * s);
        cone.lineTo(0.7 * s, 0.56 * s);
        cone.closeSubpath();
        shape.filled.addPath(cone);
    } else if (name == u"arrow.up.right") {
        shape.stroked.moveTo(0.2 * s, 0.8 * s);
        shape.stroked.lineTo(0.8 * s, 0.2 * s);
        shape.stroked.moveTo(0.34 * s, 0.2 * s);
        shape.stroked.lineTo(0.8 * s, 0.2 * s);
        shape.stroked.lineTo(0.8 * s, 0.66 * s);
        // The pen reaches half its width beyond the path: the corner at 0.8 s extends to 0.875 s,
        // still inside the square.
        shape.stroke = 0.15 * s;
    } else if (name == u"record.circle") {
        shape.stroked.addEllipse(QPointF(0.5 * s, 0.5 * s), 0.43 * s, 0.43 * s);
        // The ring covers radii 0.37 s to 0.49 s, so it stays inside the square and clear of the
        // dot, which ends at 0.22 s.
        shape.stroke = 0.12 * s;
        shape.filled.addEllipse(QPointF(0.5 * s, 0.5 * s), 0.22 * s, 0.22 * s);
    } else {
        return std::nullopt;
    }
    return shape;
}

// Kept by hand in step with the names symbolShape compares against; a new branch there needs its
// entry here.
QStringList symbolNames() {
    return {QStringLiteral("stop.fill"), QStringLiteral("video.fill"), QStringLiteral("arrow.up.right"),
            QStringLiteral("record.circle")};
}

SymbolItem::SymbolItem(QQuickItem *parent) : QQuickPaintedItem(parent) {
    setAntialiasing(true);
    setOpaquePainting(false);
}

void SymbolItem::setName(const QString &name) {
    if (name == m_name)
        return;
    m_name = name;
    Q_EMIT nameChanged();
    update();
}

void SymbolItem::setColor(const QColor &color) {
    if (color == m_color)
        return;
    m_color = color;
    Q_EMIT colorChanged();
    update();
}

void SymbolItem::paint(QPainter *painter) {
    // The shorter side sizes the square, which sits at the item's top-left corner rather than
    // centred.
    const auto shape = symbolShape(m_name, std::min(width(), height()));
    // A new item has an empty name, which matches no shape, so it paints nothing until it is given
    // one.
    if (!shape)
        return;
    painter->setRenderHint(QPainter::Antialiasing);
    if (!shape->filled.isEmpty()) {
        painter->setPen(Qt::NoPen);
        painter->setBrush(m_color);
        painter->drawPath(shape->filled);
    }
    if (!shape->stroked.isEmpty()) {
        painter->setPen(QPen(m_color, shape->stroke, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(shape->stroked);
    }
}

} // namespace kalto::widget
