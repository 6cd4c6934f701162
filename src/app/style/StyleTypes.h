#pragma once

#include <QObject>
#include <QString>
#include <QVariantMap>
#include <QtQml/qqmlregistration.h>

namespace kalto {

// The looks of the style kit for its QML views (import Kalto.Style): the views draw what these give,
// so every colour and size has one source.
class StyleObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Style)
    QML_SINGLETON
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    // What the windows leave out of their top padding under a window manager's title bar.
    Q_PROPERTY(double titleBarRoom READ titleBarRoom CONSTANT)

  public:
    using QObject::QObject;
    // {text, fill, radius, hPadding, weight, minWidth, fontSize} for a KaltoButton. An unknown kind
    // draws as a plain button, with a warning.
    Q_INVOKABLE QVariantMap buttonLook(const QString &kind, bool enabled, bool pressed, double height,
                                       bool pill) const;
    // {fill, mark, check, size} for a StepMark.
    Q_INVOKABLE QVariantMap stepMarkLook(bool done, bool next) const;
    // {text, background} for a Chip. An unknown tone draws as "wait", with a warning.
    Q_INVOKABLE QVariantMap chipLook(const QString &tone) const;
    QString fontFamily() const;
    double titleBarRoom() const;
};

} // namespace kalto
