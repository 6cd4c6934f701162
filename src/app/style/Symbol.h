#pragma once

#include <QColor>
#include <QPainterPath>
#include <QQuickPaintedItem>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <optional>

namespace kalto {

// The small pictograms the windows use ("checkmark", "xmark", "chevron.right", "gearshape",
// "exclamationmark.triangle"), drawn in code so that they look the same on every machine.
struct SymbolShape {
    QPainterPath path; // in a square box of the symbol's size, origin top left
    double stroke = 0; // pen width for the stroked part; 0 when the path is only filled
    bool filled = false;
};
// The shape of `name` at `size` points and font `weight` (400 regular ... 700 bold); nothing for an
// unknown name. Heavier weights give thicker strokes.
std::optional<SymbolShape> symbolShape(const QString &name, double size, int weight);
QStringList symbolNames();

// The QML view: Symbol { name: "checkmark"; size: 11; weight: Font.Bold; color: "white" }.
class SymbolItem : public QQuickPaintedItem {
    Q_OBJECT
    QML_NAMED_ELEMENT(Symbol)
    Q_PROPERTY(QString name READ name WRITE setName NOTIFY shapeChanged)
    Q_PROPERTY(double size READ size WRITE setSize NOTIFY shapeChanged)
    Q_PROPERTY(int weight READ weight WRITE setWeight NOTIFY shapeChanged)
    Q_PROPERTY(QColor color READ color WRITE setColor NOTIFY colorChanged)

  public:
    explicit SymbolItem(QQuickItem *parent = nullptr);
    QString name() const { return m_name; }
    void setName(const QString &name);
    double size() const { return m_size; }
    void setSize(double size);
    int weight() const { return m_weight; }
    void setWeight(int weight);
    QColor color() const { return m_color; }
    void setColor(const QColor &color);

    void paint(QPainter *painter) override;

  Q_SIGNALS:
    void shapeChanged();
    void colorChanged();

  private:
    void reshape();
    QString m_name;
    double m_size = 13;
    int m_weight = 400;
    QColor m_color = Qt::black;
};

} // namespace kalto
