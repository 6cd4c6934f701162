// Permissions and the login item against the real system: an X session (x-harness.sh), a private
// PulseAudio daemon, and GLib's own reader of desktop entries.
#include "integration/PulseDaemon.h"
#include "integration/ScreenTestSupport.h"

#include "engine/system/Autostart.h"
#include "engine/system/Permissions.h"
#include "platform/SystemAccess.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <gtest/gtest.h>

using namespace kalto;
using namespace kalto::test;

TEST(ScreenProbe, AnXServerWithItsExtensionsIsAllowed) {
    ASSERT_TRUE(haveDisplay()) << "run under x-harness.sh";
    const ScreenProbe probe = probeScreen();
    EXPECT_FALSE(probe.refusal) << probe.detail.toStdString();
    Permissions::System system;
    system.microphoneAvailable = [] { return false; };
    EXPECT_TRUE(Permissions(system).screenAllowed());
}

TEST(ScreenProbe, NoXServerIsRefused) {
    EXPECT_EQ(probeScreen(":987").refusal, ScreenRefusal::noConnection);
    const QByteArray display = qgetenv("DISPLAY");
    qunsetenv("DISPLAY");
    const ScreenProbe probe = probeScreen();
    qputenv("DISPLAY", display);
    EXPECT_EQ(probe.refusal, ScreenRefusal::noConnection);
    EXPECT_FALSE(probe.detail.isEmpty());
}

TEST(MicrophoneProbe, NeedsAServerWithADefaultInputThatIsNoMonitor) {
    app();
    auto daemon = PulseDaemon::start();
    ASSERT_TRUE(daemon);
    EXPECT_TRUE(probeMicrophone(daemon->server()));
    // The default input is the output's monitor: no microphone.
    ASSERT_TRUE(daemon->pactl({QStringLiteral("set-default-source"), QStringLiteral("speakers.monitor")}));
    EXPECT_FALSE(probeMicrophone(daemon->server()));
    ASSERT_TRUE(daemon->pactl({QStringLiteral("set-default-source"), QStringLiteral("mic")}));
    EXPECT_TRUE(probeMicrophone(daemon->server()));
    // No server: no, at once, and none is started.
    daemon->kill();
    QElapsedTimer clock;
    clock.start();
    EXPECT_FALSE(probeMicrophone(daemon->server()));
    EXPECT_LT(clock.elapsed(), 1500);
}

TEST(Autostart, TheDesktopsOwnReaderStartsTheEntrysProgram) {
    app();
    const QString gio = QStandardPaths::findExecutable(QStringLiteral("gio"));
    ASSERT_FALSE(gio.isEmpty()) << "gio (libglib2.0-bin) is needed";
    QTemporaryDir dir;
    // A program in a folder whose name holds blanks, quotes, a dollar and a backslash.
    const QString folder = dir.filePath(QStringLiteral("My Apps/\"Kalto\" $HOME `x` a\\b"));
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString program = folder + QStringLiteral("/kalto recorder");
    const QString marker = dir.filePath(QStringLiteral("ran"));
    {
        QFile f(program);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\nprintf '%s|%s' \"$0\" \"$#\" > '" + marker.toUtf8() + "'\n");
    }
    QFile::setPermissions(program, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

    Autostart item(dir.filePath(QStringLiteral("config/autostart")), program,
                   QStringLiteral("app.kalto.Recorder"));
    ASSERT_TRUE(item.setEnabled(true));
    ASSERT_TRUE(item.enabled());
    QProcess launch;
    launch.setProcessChannelMode(QProcess::ForwardedChannels);
    launch.start(gio, {QStringLiteral("launch"), item.path()});
    ASSERT_TRUE(launch.waitForFinished(10000));
    EXPECT_EQ(launch.exitCode(), 0);
    QElapsedTimer clock;
    clock.start();
    while (!QFileInfo::exists(marker) && clock.elapsed() < 5000)
        QThread::msleep(20);
    QFile f(marker);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(QString::fromUtf8(f.readAll()), program + QStringLiteral("|0"));
}
