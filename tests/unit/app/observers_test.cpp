#include "app/entry/ShellObservers.h"
#include "unit/app/AppTestSupport.h"

#include <QScreen>

#include <gtest/gtest.h>

using namespace kalto;

TEST(ShellObservers, ScreensAndActivation) {
    testkit::guiApp();
    ShellObservers observers;
    int screens = 0, active = 0;
    observers.onScreensChanged = [&] { ++screens; };
    observers.onBecameActive = [&] { ++active; };
    // A screen that moves or changes size counts as a change of the screens.
    QScreen *screen = QGuiApplication::primaryScreen();
    ASSERT_TRUE(screen);
    Q_EMIT screen->geometryChanged(QRect(0, 0, 1024, 768));
    Q_EMIT screen->availableGeometryChanged(QRect(0, 24, 1024, 744));
    EXPECT_EQ(screens, 2);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationActive);
    Q_EMIT qGuiApp->applicationStateChanged(Qt::ApplicationInactive);
    observers.appShown(); // the menu opens, a window shows
    EXPECT_EQ(active, 2);
    // Without bound callbacks nothing happens.
    ShellObservers unbound;
    Q_EMIT screen->geometryChanged(QRect(0, 0, 800, 600));
    unbound.appShown();
    EXPECT_EQ(screens, 3);
}
