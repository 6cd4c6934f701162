#pragma once

#include "engine/system/IUrlOpener.h"

namespace kalto {

// Opens addresses with the desktop's handler for their scheme (the default browser for web
// addresses), through QDesktopServices: xdg-open or the desktop's portal. Needs a QGuiApplication,
// except for schemes the app handles itself (QDesktopServices::setUrlHandler).
class DesktopUrlOpener final : public IUrlOpener {
  public:
    void open(const QUrl &url) override;
};

// Brings the app to the front: raises its visible windows and asks for the focus for the last of
// them; windows that take no focus (the recording bar) or that no window manager handles, menus
// and tooltips are left alone. Nothing happens when no such window is shown (or there is no GUI
// application).
void activateApp();

} // namespace kalto
