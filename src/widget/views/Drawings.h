#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QString>
#include <QStringList>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kalto::widget {

// The product mark, drawn to the item's width: Mark { width: 12; height: 12; ink: colors.ink }.
class MarkItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Mark)
    Q_PROPERTY(QColor ink READ ink WRITE setInk NOTIFY inkChanged)

  public:
    explicit MarkItem(QQuickItem *parent = nullptr);
    QColor ink() const { return m_ink; }
    void setInk(const QColor &ink);
    void paint(QPainter *painter) override;

  Q_SIGNALS:
    void inkChanged();

  private:
    QColor m_ink = Qt::black;
};

// The few pictograms of the pills, drawn in code so they look the same everywhere.
struct SymbolShape {
    QPainterPath filled;  // filled parts
    QPainterPath stroked; // stroked parts (round caps and joins)
    double stroke = 0;    // pen width of the stroked parts
};
// The shape of `name` in a square of `size`; none for an unknown name.
std::optional<SymbolShape> symbolShape(const QString &name, double size);
QStringList symbolNames();

// Symbol { name: "stop.fill"; color: colors.ink } sized by its width.
class SymbolItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Symbol)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY nameChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

  public:
    explicit SymbolItem(QQuickItem *parent = nullptr);
    QString name() const { return m_name; }
    void setName(const QString &name);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);
    void paint(QPainter *painter) override;

  Q_SIGNALS:
    void nameChanged();
    void colorChanged();

  private:
    QString m_name;
    QColor m_color = Qt::black;
};

} // namespace kalto::widget
