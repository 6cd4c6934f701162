#pragma once

#include <QObject>

#include <functional>

class QScreen;

namespace kalto {

// The desktop notices the app follows for as long as it runs: the screens changed (one added or
// removed, the primary one changed, one moved or resized) and the app became active. A tray app
// is seldom "active" on Linux, so the shell also reports it when its menu is about to open or one
// of its windows is shown (call `appShown`).
class ShellObservers : public QObject {
    Q_OBJECT

  public:
    std::function<void()> onScreensChanged;
    std::function<void()> onBecameActive;

    explicit ShellObservers(QObject *parent = nullptr);
    void appShown();

  private:
    void watchScreen(QScreen *screen);
    void screensChanged();
};

} // namespace kalto
