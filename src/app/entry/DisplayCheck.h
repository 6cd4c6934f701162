#pragma once

#include <QString>

#include <optional>

namespace kalto {

// Whether the app can open the X display it is about to show itself on. Qt ends the process with an
// abort and advice to reinstall when it cannot; this is asked before the application object is made,
// so a launch from a text console or over ssh gets one plain line instead.
//
// Gives the line to print (without its line end) when the display cannot be reached: one that says
// DISPLAY is not set, or one that names the display. Nothing when it can be reached, or when the
// launch asks Qt for a platform other than X11 (QT_QPA_PLATFORM, or Qt's own "-platform" option).
std::optional<QString> displayProblem(const QStringList &arguments);

} // namespace kalto
