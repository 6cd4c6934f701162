#pragma once

#include "widget/model/Layouts.h"

#include <QPoint>
#include <QRect>
#include <QSize>
#include <QString>

#include <optional>
#include <vector>

namespace kalto::widget {

// Where the widget's window goes on the desktop, given where the user last left a widget of its
// family (`saved`, the top-left corner in desktop coordinates) and the screens' usable areas (each
// screen without its panels; the primary screen first). Never placed: the centre of the primary
// screen. Placed: there, moved just far enough to lie wholly on the screen it overlaps most, or on
// the primary screen when it overlaps none (a screen that was unplugged or made smaller). A widget
// larger than its screen keeps its top-left corner on it. Without any screen: `saved`, else the
// origin.
QPoint placeWidget(std::optional<QPoint> saved, QSize size, const std::vector<QRect> &screens);

// Where each family was left, kept across restarts in one small file of the user's state folder:
// $XDG_STATE_HOME/Kalto Recorder/widget.ini (else ~/.local/state/...), a group per family with its
// x and y. A file that cannot be read or written places nothing and keeps nothing; one that is not
// a regular file (a link to one counts) of at most maxFileBytes is neither read nor written, and is
// named on standard error once per run.
class WidgetPlaces {
  public:
    static constexpr qint64 maxFileBytes = 64 * 1024; // it holds a few dozen bytes
    explicit WidgetPlaces(QString file = defaultFile());
    std::optional<QPoint> read(Family family) const;
    void write(Family family, QPoint topLeft);
    QString file() const { return m_file; }
    static QString defaultFile();

  private:
    QString m_file;
};

} // namespace kalto::widget
