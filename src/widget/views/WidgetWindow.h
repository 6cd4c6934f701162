#pragma once

#include <QString>

#include <memory>

class QQmlEngine;
class QQuickWindow;

namespace kalto::widget {

class WidgetHost;

// Registers the bundled font faces (Lato: Regular, Medium, Semibold, Bold) and makes the family the
// application's font, so the widget looks the same on every machine. False when a face is missing.
bool installWidgetFont();

// Lets `engine` find the widget's QML module (import Kalto.Widget).
void prepareWidgetEngine(QQmlEngine &engine);

// The window for `host`: the frameless widget that stays below other windows, never takes the
// keyboard focus and refuses every close request (only the end of its program removes it), or, in
// the gallery, an ordinary window with the widget, its name and its description. Nothing when the
// views do not load; `error` then says why.
std::unique_ptr<QQuickWindow> createWidgetWindow(QQmlEngine &engine, WidgetHost &host,
                                                 QString *error = nullptr);

} // namespace kalto::widget
