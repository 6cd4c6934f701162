#pragma once

class QQmlEngine;

namespace kalto {

// Prepares the application object for the app's windows: the Qt Quick "Basic" style with the style
// kit's explicit colours (a dark desktop theme must not reach the always-light windows) and the
// bundled font as the default; on X, windows without a title of their own carry the app's name.
// False when the font could not be loaded (the app still runs).
bool prepareInterface();

// Lets `engine` find the app's QML modules ("import Kalto.Style", "import Kalto.Settings").
void prepareEngine(QQmlEngine &engine);

} // namespace kalto
