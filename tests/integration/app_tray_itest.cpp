// The tray probe on a real tray: an X server (x-harness.sh) with the trayer panel as the tray host.
#include "app/tray/KaltoLogo.h"
#include "app/tray/TrayProbe.h"
#include "support/Patience.h"

#include <QApplication>
#include <QProcess>
#include <QScreen>
#include <QTest>

#include <gtest/gtest.h>

using namespace kalto;

namespace {

TEST(TrayProbeOnX, NoHostThenHost) {
    QSystemTrayIcon tray(KaltoLogo::menuBar());
    tray.setToolTip("Kalto Recorder");
    TrayProbe probe(tray);

    // Before any tray host runs, the icon cannot be seen.
    tray.show();
    EXPECT_FALSE(probe.probe().trayAvailable);
    EXPECT_FALSE(probe.probe().visible);

    QProcess trayer;
    trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                            "--heighttype", "pixel", "--height", "24", "--SetDockType", "true"});
    ASSERT_TRUE(trayer.waitForStarted(5000));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kalto::testkit::patienceMs));
    // The icon docks once the host is there; show it again so it is embedded.
    tray.hide();
    tray.show();
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.probe().frame.has_value(); }, kalto::testkit::patienceMs));
    const MenuBarProbeInput input = probe.probe();
    EXPECT_TRUE(input.trayAvailable);
    EXPECT_TRUE(input.visible);
    ASSERT_TRUE(input.screen && input.mainScreen);
    EXPECT_TRUE(input.screen->frame.contains(*input.frame));
    EXPECT_LT(input.frame->top(), 24 + 1); // in the panel along the top edge
    EXPECT_GT(input.frame->width(), 0);

    tray.hide();
    EXPECT_FALSE(probe.probe().visible);
    trayer.kill();
    trayer.waitForFinished(5000);
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
