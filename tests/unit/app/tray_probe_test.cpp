#include "app/tray/KaltoLogo.h"
#include "app/tray/TrayProbe.h"
#include "unit/app/AppTestSupport.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

using namespace kalto;

TEST(TrayProbe, FromValues) {
    testkit::guiApp();
    const QScreen *main = QGuiApplication::primaryScreen();
    ASSERT_TRUE(main);
    const QRect frame(1800, 0, 24, 24);

    // A tray host that gives the icon's place.
    MenuBarProbeInput shown = TrayProbe::input(true, true, frame, main, main);
    EXPECT_TRUE(shown.trayAvailable);
    EXPECT_TRUE(shown.visible);
    EXPECT_EQ(shown.frame, QRectF(frame));
    ASSERT_TRUE(shown.screen && shown.mainScreen);
    EXPECT_EQ(shown.screen->frame, QRectF(main->geometry()));
    EXPECT_FALSE(shown.screen->topLeftArea || shown.screen->topRightArea); // no notch here

    // A StatusNotifier host: shown, but no geometry and so no frame.
    MenuBarProbeInput notifier = TrayProbe::input(true, true, QRect(), nullptr, main);
    EXPECT_TRUE(notifier.visible);
    EXPECT_FALSE(notifier.frame);
    EXPECT_FALSE(notifier.screen);

    // No tray host: hidden whatever the icon asked for.
    MenuBarProbeInput noTray = TrayProbe::input(false, true, frame, main, main);
    EXPECT_FALSE(noTray.trayAvailable);
    EXPECT_FALSE(noTray.visible);
    EXPECT_FALSE(noTray.frame);

    // The icon hidden by the app.
    EXPECT_FALSE(TrayProbe::input(true, false, frame, main, main).visible);
}

TEST(TrayProbe, HeadlessHasNoTray) {
    testkit::guiApp();
    QSystemTrayIcon tray(KaltoLogo::menuBar());
    tray.show();
    TrayProbe probe(tray);
    const MenuBarProbeInput input = probe.probe();
    EXPECT_FALSE(input.trayAvailable); // offscreen: no tray host
    EXPECT_FALSE(input.visible);
    EXPECT_TRUE(input.mainScreen);
}
