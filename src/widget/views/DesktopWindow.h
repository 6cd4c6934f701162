#pragma once

// moc cannot read the C++20 standard headers these bring in; it needs none of their types.
#ifndef Q_MOC_RUN
#include "widget/model/WidgetPlace.h"
#endif
#include "platform/linux/shape/WindowShaper.h"

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QTimer>

class QQuickWindow;

namespace kalto::widget {

// Puts the widget's window where its family was left (placeWidget) and keeps where the user moves
// it. The window's views report a drag on the widget (`moveStarted`, `moveEnded`); the window
// manager or the views then move the window, and each time it has come to rest its place is
// written. Until the user first moves it, the window manager's own moves (placing the window)
// are not kept.
class WidgetPlacer : public QObject {
    Q_OBJECT

  public:
    WidgetPlacer(QQuickWindow &window, Family family, WidgetPlaces places);

    // The screens' usable areas as placeWidget takes them: the primary screen first.
    static std::vector<QRect> screenAreas();
    // How long the window must stay still after a move before its place is written.
    static constexpr int restMs = 300;

    Q_INVOKABLE void moveStarted();
    Q_INVOKABLE void moveEnded();
    // Hands a drag that began at `pressed` (on the screen, in the window's coordinates) to the window
    // manager, which then moves the window by how far the pointer is from there: the window ends
    // where the pointer lets go, the steps made before the drag was recognised included. (Qt's own
    // startSystemMove counts from the pointer's last position, so the window would end short of the
    // pointer by the step that passed the drag threshold.) False when the window manager cannot.
    Q_INVOKABLE bool moveFrom(QPointF pressed);

  private:
    void moved();
    void keep();

    QPointer<QQuickWindow> m_window;
    Family m_family;
    WidgetPlaces m_places;
    QTimer m_rest;
    bool m_moving = false;
};

// Makes `window` the placed widget of `family`: moved to its place now, kept when moved. The
// placer lives as long as the window.
WidgetPlacer *placeWidgetWindow(QQuickWindow &window, Family family, WidgetPlaces places = WidgetPlaces());

// Without a compositing manager an X server shows a transparent pixel as black: the corners
// around the widget's rounded background would be black squares. Then the window is cut to its
// rounded shape (X Shape) and draws its background square inside it (the window's "squareCorners"
// property). With a compositor, or off X11, it stays transparent with smooth corners. It follows a
// compositor that starts or stops while the widget runs. The shaper lives as long as the window.
WindowShaper *shapeWidgetWindow(QQuickWindow &window, int radius);

} // namespace kalto::widget
