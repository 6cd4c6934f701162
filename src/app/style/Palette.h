#pragma once

#include <QColor>
#include <QObject>
#include <QtQml/qqmlregistration.h>

namespace kalto {

// The app's colours: warm off-white surfaces, black ink, one red, one green, one amber. Opaque
// sRGB; no dark variants (the windows and the recording bar always draw light).
namespace Palette {
QColor eggshell();    // #FDFCFC: window and recording-bar backgrounds
QColor tray();        // #F5F3F1: secondary buttons at rest, pressed plain buttons
QColor plate();       // #EBE8E4: pressed secondary, disabled primary, later step marks
QColor ink();         // black: primary buttons, button texts, the next step's mark
QColor inkSoft();     // #44403B: pressed primary, disabled primary text, later step numbers
QColor muted();       // #6B655E: disabled secondary and plain texts
QColor success();     // #1A7A47: finished steps, the saved badge
QColor danger();      // #C42B2B: the recording dot and the asking ring
QColor dangerSoft();  // #FBE5E3
QColor successSoft(); // #E3F2E8
QColor field();       // #D6D2CC
QColor faint();       // #A59F97
QColor warning();     // #8A5A00: the failed badge's mark, the short-recording note
QColor warningSoft(); // #FBF0D6: the failed badge's circle
} // namespace Palette

// The same colours for QML: `Palette.eggshell` and so on (import Kalto.Style).
class PaletteObject : public QObject {
    Q_OBJECT
    QML_NAMED_ELEMENT(Palette)
    QML_SINGLETON
    Q_PROPERTY(QColor eggshell READ eggshell CONSTANT)
    Q_PROPERTY(QColor tray READ tray CONSTANT)
    Q_PROPERTY(QColor plate READ plate CONSTANT)
    Q_PROPERTY(QColor ink READ ink CONSTANT)
    Q_PROPERTY(QColor inkSoft READ inkSoft CONSTANT)
    Q_PROPERTY(QColor muted READ muted CONSTANT)
    Q_PROPERTY(QColor success READ success CONSTANT)
    Q_PROPERTY(QColor danger READ danger CONSTANT)
    Q_PROPERTY(QColor dangerSoft READ dangerSoft CONSTANT)
    Q_PROPERTY(QColor successSoft READ successSoft CONSTANT)
    Q_PROPERTY(QColor field READ field CONSTANT)
    Q_PROPERTY(QColor faint READ faint CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor warningSoft READ warningSoft CONSTANT)

  public:
    using QObject::QObject;
    static QColor eggshell() { return Palette::eggshell(); }
    static QColor tray() { return Palette::tray(); }
    static QColor plate() { return Palette::plate(); }
    static QColor ink() { return Palette::ink(); }
    static QColor inkSoft() { return Palette::inkSoft(); }
    static QColor muted() { return Palette::muted(); }
    static QColor success() { return Palette::success(); }
    static QColor danger() { return Palette::danger(); }
    static QColor dangerSoft() { return Palette::dangerSoft(); }
    static QColor successSoft() { return Palette::successSoft(); }
    static QColor field() { return Palette::field(); }
    static QColor faint() { return Palette::faint(); }
    static QColor warning() { return Palette::warning(); }
    static QColor warningSoft() { return Palette::warningSoft(); }
};

} // namespace kalto
