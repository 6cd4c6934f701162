/*
 * Checks how ShellWindows makes, shows, closes and reuses the welcome, settings and home windows,
 * and how the visible ones decide between a regular app and a tray-only one. The fixture replaces
 * the view of each window with a small QML file it writes itself, so the sizes and the objects
 * handed over are known. Tests call make() or show(), wait with waitShown() where a window must be
 * on screen before it is closed, then read policy(), the signals and the collected log lines.
 */
#include "app/style/Palette.h"
#include "app/windows/ShellWindows.h"
#include "engine/system/Settings.h"
#include "engine/text/Log.h"
#include "unit/app/AppTestSupport.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <gtest/gtest.h>

using namespace kalto;

namespace {

class ShellWindowsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // Qt needs its GUI application object before a window can be created, so this comes first.
        testkit::guiApp();
        Settings::setApp(&settings);
        // The settings window's title is expected in French, "Réglages".
        settings.setLanguage("fr");
        // A failure here skips the test body but TearDown still runs, which is fine with windows
        // still null.
        ASSERT_TRUE(folder.isValid());
        engine = std::make_unique<QQmlEngine>();
        prepareEngine(*engine);
        // The observer holds a pointer to this fixture, so TearDown must remove it.
        Log::setObserver([this](const QString &line) { lines.append(line); });
        windows =
            std::make_unique<ShellWindows>(*engine, QVariantMap{{"model", QVariant::fromValue(&fakeModel)}});
        for (ShellWindowKind kind :
             {ShellWindowKind::welcome, ShellWindowKind::settings, ShellWindowKind::home}) {
            ShellWindowSpec plan = shellWindowSpec(kind);
            // Only the view is replaced; title, flags and the rest of the real spec stay. Welcome
            // and settings share View440.qml, which is simply written twice with the same content.
            plan.view = view(kind == ShellWindowKind::home ? 776 : 440);
            windows->setSpec(kind, plan);
        }
    }
    void TearDown() override {
        // The windows go first, while the engine, the settings and the observer they may use still
        // exist. The global pointers into this fixture are cleared after that.
        windows.reset();
        Log::setObserver(nullptr);
        Settings::setApp(nullptr);
    }
    // A view of the given width that shows what it was handed.
    QUrl view(int width) {
        const QString path = folder.filePath(QString("View%1.qml").arg(width));
        QFile file(path);
        EXPECT_TRUE(file.open(QIODevice::WriteOnly));
        // Required properties make QML refuse to create the view unless model and shell are
        // supplied under these names. The implicit size is what the window must adopt, 776 by 500
        // for home.
        file.write(QString("import Kalto.Style\nimport QtQuick\nRectangle { required property QtObject model;"
                           " required property QtObject shell; implicitWidth: %1; implicitHeight: 500;"
                           " color: Palette.eggshell }")
                       .arg(width)
                       .toUtf8());
        return QUrl::fromLocalFile(path);
    }
    // A failed ASSERT leaves only this helper, not the test that called it. qWaitFor keeps the
    // event loop running while it waits.
    void waitShown(ShellWindowKind kind) {
        ASSERT_TRUE(windows->window(kind));
        ASSERT_TRUE(QTest::qWaitFor([&] { return windows->window(kind)->isVisible(); }, testkit::patienceMs));
    }

    MemorySettings settings;
    // A plain QObject is enough, since the tests only compare its address.
    QObject fakeModel;
    QTemporaryDir folder;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<ShellWindows> windows;
    QStringList lines;
};

TEST_F(ShellWindowsTest, SpecsOfTheThreeWindows) {
    const ShellWindowSpec welcome = shellWindowSpec(ShellWindowKind::welcome);
    EXPECT_EQ(welcome.size, QSize(440, 420));
    EXPECT_EQ(welcome.title, "Kalto");
    const ShellWindowSpec settingsSpec = shellWindowSpec(ShellWindowKind::settings);
    EXPECT_EQ(settingsSpec.size, QSize(440, 400));
    // Settings is checked by key because its title depends on the language; the other two have
    // fixed titles.
    EXPECT_EQ(settingsSpec.titleKey, "settingsTitle");
    const ShellWindowSpec home = shellWindowSpec(ShellWindowKind::home);
    EXPECT_EQ(home.title, "Kalto Recorder");
    EXPECT_TRUE(home.minimisable);
    EXPECT_FALSE(welcome.minimisable || settingsSpec.minimisable);
}

TEST_F(ShellWindowsTest, MadeOnceKeptAndSizedByTheirContent) {
    QQuickWindow *home = windows->make(ShellWindowKind::home);
    ASSERT_TRUE(home);
    EXPECT_EQ(windows->make(ShellWindowKind::home), home);
    EXPECT_EQ(home->size(), QSize(776, 500));
    // Minimum and maximum equal the size, so the user cannot resize the window.
    EXPECT_EQ(home->minimumSize(), QSize(776, 500));
    EXPECT_EQ(home->maximumSize(), QSize(776, 500));
    EXPECT_EQ(home->title(), "Kalto Recorder");
    EXPECT_EQ(home->color(), Palette::eggshell());
    EXPECT_TRUE(home->flags() & Qt::WindowMinimizeButtonHint);
    // The settings title is looked up when the window is made, in the in-app language.
    QQuickWindow *settingsWindow = windows->make(ShellWindowKind::settings);
    ASSERT_TRUE(settingsWindow);
    EXPECT_EQ(settingsWindow->title(), "Réglages");
    EXPECT_FALSE(settingsWindow->flags() & Qt::WindowMinimizeButtonHint);
    // The views got what the shell hands them.
    auto *view = home->contentItem()->childItems().last();
    EXPECT_EQ(view->property("model").value<QObject *>(), &fakeModel);
    EXPECT_EQ(view->property("shell").value<QObject *>(), windows.get());
}

TEST_F(ShellWindowsTest, AMissingViewIsNotShownAndSaidOnce) {
    // Starts from the real spec and replaces the fixture's working view through setSpec().
    ShellWindowSpec plan = shellWindowSpec(ShellWindowKind::welcome);
    plan.view = QUrl("qrc:/qt/qml/Kalto/Windows/NoSuchView.qml");
    windows->setSpec(ShellWindowKind::welcome, plan);
    EXPECT_FALSE(windows->show(ShellWindowKind::welcome));
    EXPECT_FALSE(windows->show(ShellWindowKind::welcome));
    EXPECT_EQ(lines, QStringList{"window: no welcome window in this build"});
    // A show that fails must not turn the app into a regular one, or it would be left without a
    // window.
    EXPECT_EQ(windows->policy(), ActivationPolicy::accessory);
}

TEST_F(ShellWindowsTest, ClosingTheLastWindowReturnsToTrayOnly) {
    // The spy is in place before the first show, so it sees both switches of policy.
    QSignalSpy policies(windows.get(), &ShellWindows::policyChanged);
    ASSERT_TRUE(windows->show(ShellWindowKind::home));
    ASSERT_TRUE(windows->show(ShellWindowKind::settings));
    waitShown(ShellWindowKind::home);
    waitShown(ShellWindowKind::settings);
    EXPECT_EQ(windows->policy(), ActivationPolicy::regular);
    // Closing home while settings shows: the app stays regular.
    windows->window(ShellWindowKind::home)->close();
    EXPECT_EQ(windows->policy(), ActivationPolicy::regular);
    EXPECT_FALSE(windows->window(ShellWindowKind::home)->isVisible());
    // Closing settings too: tray-only again.
    windows->window(ShellWindowKind::settings)->close();
    EXPECT_EQ(windows->policy(), ActivationPolicy::accessory);
    // One change on the first show and one on the last close. Showing settings as well, and
    // closing home while settings is open, change nothing.
    ASSERT_EQ(policies.count(), 2);
    // Shown again: the same window.
    QQuickWindow *home = windows->window(ShellWindowKind::home);
    // The pointer was taken while the window was closed, so closing hides the window and does not
    // destroy it.
    ASSERT_TRUE(windows->show(ShellWindowKind::home));
    waitShown(ShellWindowKind::home);
    EXPECT_EQ(windows->window(ShellWindowKind::home), home);
}

TEST_F(ShellWindowsTest, HiddenTrayIconKeepsTheAppRegular) {
    bool iconHidden = true;
    // The callable reads the local variable when it is called, so the test can change the answer
    // later.
    windows->setIconHidden([&] { return iconHidden; });
    ASSERT_TRUE(windows->show(ShellWindowKind::welcome));
    waitShown(ShellWindowKind::welcome);
    windows->window(ShellWindowKind::welcome)->close();
    // With neither a window nor a tray icon, a tray-only app would leave the user no way to reach
    // it.
    EXPECT_EQ(windows->policy(), ActivationPolicy::regular);
    // The icon can be seen again, no window shows: tray-only.
    iconHidden = false;
    // Changing the variable notifies nobody; the rule has to be applied again for the policy to
    // follow.
    windows->applyDockRule(nullptr);
    EXPECT_EQ(windows->policy(), ActivationPolicy::accessory);
}

TEST_F(ShellWindowsTest, WelcomeCloseAsksForHome) {
    QSignalSpy home(windows.get(), &ShellWindows::homeWanted);
    ASSERT_TRUE(windows->show(ShellWindowKind::welcome));
    waitShown(ShellWindowKind::welcome);
    windows->closeWelcome();
    EXPECT_FALSE(windows->window(ShellWindowKind::welcome)->isVisible());
    // No events are processed after closeWelcome(), so the signal is emitted within that call.
    EXPECT_EQ(home.count(), 1);
}

} // namespace
