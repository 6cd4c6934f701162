// The app's windows on a real X server with a window manager (x-harness.sh: Xvfb and openbox): what
// the window manager reads from them (titles, all desktops), and the tray menu's shortcuts as the
// X server delivers them (xdotool types through XTEST, as a keyboard does).
#include "app/bar/RecordingBar.h"
#include "app/entry/Interface.h"
#include "app/tray/TrayMenu.h"
#include "app/tray/TrayProbe.h"
#include "app/windows/ShellWindows.h"
#include "engine/system/Settings.h"
#include "support/Patience.h"
#include "support/XDesktop.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QProcess>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QtGui/qguiapplication_platform.h>

#include <xcb/xcb.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <memory>

using namespace kalto;

namespace {

xcb_connection_t *connection() {
    return qGuiApp->nativeInterface<QNativeInterface::QX11Application>()->connection();
}

xcb_atom_t atom(const char *name) {
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> reply(
        xcb_intern_atom_reply(
            connection(),
            xcb_intern_atom(connection(), 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr),
        &std::free);
    return reply ? reply->atom : 0;
}

// A property of a window as the X server holds it: its bytes, or none.
std::optional<QByteArray> property(xcb_window_t window, const char *name) {
    std::unique_ptr<xcb_get_property_reply_t, decltype(&std::free)> reply(
        xcb_get_property_reply(
            connection(),
            xcb_get_property(connection(), 0, window, atom(name), XCB_GET_PROPERTY_TYPE_ANY, 0, 1024),
            nullptr),
        &std::free);
    if (!reply || reply->type == XCB_ATOM_NONE)
        return std::nullopt;
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

std::vector<std::uint32_t> numbers(xcb_window_t window, const char *name) {
    std::vector<std::uint32_t> out;
    if (const auto bytes = property(window, name)) {
        out.resize(static_cast<size_t>(bytes->size()) / 4);
        std::memcpy(out.data(), bytes->constData(), out.size() * 4);
    }
    return out;
}

bool viewable(xcb_window_t window) {
    std::unique_ptr<xcb_get_window_attributes_reply_t, decltype(&std::free)> reply(
        xcb_get_window_attributes_reply(connection(), xcb_get_window_attributes(connection(), window),
                                        nullptr),
        &std::free);
    return reply && reply->map_state == XCB_MAP_STATE_VIEWABLE;
}

xcb_window_t root() {
    return xcb_setup_roots_iterator(xcb_get_setup(connection())).data->root;
}

// Whether a window manager runs (EWMH's check window on the root).
bool windowManager() {
    return !numbers(root(), "_NET_SUPPORTING_WM_CHECK").empty();
}

bool supported(const char *name) {
    const std::vector<std::uint32_t> all = numbers(root(), "_NET_SUPPORTED");
    return std::find(all.begin(), all.end(), atom(name)) != all.end();
}

bool hasState(xcb_window_t window, const char *name) {
    const std::vector<std::uint32_t> states = numbers(window, "_NET_WM_STATE");
    return std::find(states.begin(), states.end(), atom(name)) != states.end();
}

bool xdotool(const QStringList &arguments) {
    return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0;
}

// What the screen shows in `area`, as a user sees it.
QImage screenPicture(testkit::XDesktop &x, const QRect &area) {
    auto image = testkit::XDesktop::reply(xcb_get_image_reply(
        x.c,
        xcb_get_image(x.c, XCB_IMAGE_FORMAT_Z_PIXMAP, x.screen->root, qint16(area.x()), qint16(area.y()),
                      quint16(area.width()), quint16(area.height()), ~0u),
        nullptr));
    if (!image || xcb_get_image_data_length(image.get()) < area.width() * area.height() * 4)
        return {};
    // A 24-bit screen gives 32 bits a pixel, 0x00RRGGBB.
    return QImage(xcb_get_image_data(image.get()), area.width(), area.height(), area.width() * 4,
                  QImage::Format_RGB32)
        .copy();
}

class AppWindowsOnX : public ::testing::Test {
  protected:
    void SetUp() override {
        Settings::setApp(&settings);
        settings.setLanguage(QStringLiteral("en"));
        prepareEngine(engine);
        ASSERT_TRUE(folder.isValid());
        // A plain view in place of each window's own (those need the model): the windows are made
        // by the app's recipe all the same.
        QFile view(folder.filePath(QStringLiteral("View.qml")));
        ASSERT_TRUE(view.open(QIODevice::WriteOnly));
        view.write("import QtQuick\nRectangle { property var shell; property var model; implicitWidth: 300; "
                   "implicitHeight: 200; color: \"#fdfcfc\" }\n");
    }
    void TearDown() override { Settings::setApp(nullptr); }
    std::unique_ptr<ShellWindows> shellWindows() {
        auto windows = std::make_unique<ShellWindows>(engine, QVariantMap{});
        for (ShellWindowKind kind :
             {ShellWindowKind::welcome, ShellWindowKind::settings, ShellWindowKind::home}) {
            ShellWindowSpec plan = shellWindowSpec(kind);
            plan.view = QUrl::fromLocalFile(folder.filePath(QStringLiteral("View.qml")));
            windows->setSpec(kind, plan);
        }
        return windows;
    }

    MemorySettings settings;
    QQmlEngine engine;
    QTemporaryDir folder;
};

// Each window's title as the window manager reads it, in both names, at its first show and again
// after it was closed (Qt makes a new X window then, with its own titles): "Kalto" for the welcome
// window, the settings title in the language of the moment the window was made, the app's name for
// the home window; never empty, never with the app's name appended.
TEST_F(AppWindowsOnX, TitlesAreTheWindowsOwnAtEveryShow) {
    struct Case {
        QString language;
        ShellWindowKind kind;
        std::string shown;
    };
    const std::vector<Case> cases = {
        {"en", ShellWindowKind::welcome, "Kalto"},       {"en", ShellWindowKind::settings, "Settings"},
        {"en", ShellWindowKind::home, "Kalto Recorder"}, {"fr", ShellWindowKind::welcome, "Kalto"},
        {"fr", ShellWindowKind::settings, "Réglages"},   {"fr", ShellWindowKind::home, "Kalto Recorder"}};
    for (const QString &language : {QStringLiteral("en"), QStringLiteral("fr")}) {
        settings.setLanguage(language);
        auto windows = shellWindows();
        for (const Case &c : cases) {
            if (c.language != language)
                continue;
            const std::string name = (language + " " + shellWindowName(c.kind)).toStdString();
            for (int show = 1; show <= 3; ++show) {
                ASSERT_TRUE(windows->show(c.kind));
                QQuickWindow *window = windows->window(c.kind);
                ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed(); }, kalto::testkit::patienceMs))
                    << name << " show " << show;
                const auto id = static_cast<xcb_window_t>(window->winId());
                EXPECT_EQ(property(id, "_NET_WM_NAME").value_or("(none)").toStdString(), c.shown)
                    << name << " show " << show;
                EXPECT_EQ(property(id, "WM_NAME").value_or("(none)").toStdString(), c.shown)
                    << name << " show " << show;
                window->close(); // as the title bar's close button does
                ASSERT_TRUE(
                    QTest::qWaitFor([&] { return !window->isVisible(); }, kalto::testkit::patienceMs));
            }
        }
        // A language switch leaves the settings title as it was made, also at a later show.
        settings.setLanguage(language == QLatin1String("en") ? QStringLiteral("fr") : QStringLiteral("en"));
        ASSERT_TRUE(windows->show(ShellWindowKind::settings));
        QQuickWindow *window = windows->window(ShellWindowKind::settings);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed(); }, kalto::testkit::patienceMs));
        const std::string made = language == QLatin1String("en") ? "Settings" : "Réglages";
        const auto id = static_cast<xcb_window_t>(window->winId());
        EXPECT_EQ(property(id, "_NET_WM_NAME").value_or("(none)").toStdString(), made);
        EXPECT_EQ(property(id, "WM_NAME").value_or("(none)").toStdString(), made);
    }
}

// Without a compositing manager (this X server has none) the recording bar shows its pill and the
// desktop around it, in every look, never a black box around the pill. When a compositing manager
// comes (a stand-in owns its selection) the bar is whole again, with its shadows, and it is cut to
// its pill again when that one goes.
TEST_F(AppWindowsOnX, TheRecordingBarShowsTheDesktopAroundItsPill) {
    testkit::XDesktop x;
    ASSERT_TRUE(x.ok());
    const quint32 desktop = 0xe6ebf0; // a light desktop
    const quint32 pill = 0xfdfcfc;    // the capsule's eggshell
    x.setDesktopColour(desktop);
    const Date now = Date::fromSeconds(1'800'000'000);
    RecordingBar bar(
        engine, [now] { return now; }, [](BarAction, const QString &) {});
    const Call call{CallApp::other, std::nullopt, false, AudioOwner::browser()};
    const std::vector<std::pair<const char *, Phase>> looks = {
        {"asking", Phase::asking(call)},
        {"recording", Phase::recording(now.addingSeconds(-723))},
        {"saving", Phase::saving(0.45)},
        {"saved", Phase::saved("m-1", 12)},
        {"failed", Phase::failed("r-1", SaveError::offline)}};
    const QString shots = qEnvironmentVariable("KALTO_SCREENSHOT_DIR");

    QRect g;
    // Points around the pill, inside the window: beside it, above (the window's top edge lies above
    // the screen), below, and in the corners of its box, outside its round ends.
    auto around = [&] {
        const int middle = g.top() + BarLook::marginTop + BarLook::capsuleHeight / 2;
        const int left = g.left() + BarLook::marginSide, right = g.right() - BarLook::marginSide;
        const int top = g.top() + BarLook::marginTop, bottom = top + BarLook::capsuleHeight - 1;
        return std::vector<QPoint>{
            {g.left() + 4, middle},       {g.left() + 20, middle},          {g.right() - 4, middle},
            {g.right() - 20, middle},     {g.center().x(), top - 4},        {g.center().x(), top - 7},
            {g.center().x(), bottom + 6}, {g.center().x(), g.bottom() - 4}, {left + 2, top + 2},
            {right - 2, top + 2},         {left + 2, bottom - 2},           {right - 2, bottom - 2}};
    };
    auto inside = [&] {
        return QPoint(g.left() + BarLook::marginSide + 8,
                      g.top() + BarLook::marginTop + BarLook::capsuleHeight / 2);
    };
    auto colours = [&] {
        std::vector<quint32> out;
        for (const QPoint &p : around())
            out.push_back(x.pixel(p.x(), p.y()));
        return out;
    };
    auto all = [](const std::vector<quint32> &seen, quint32 colour) {
        return std::all_of(seen.begin(), seen.end(),
                           [&](quint32 c) { return testkit::nearColour(c, colour); });
    };
    auto said = [](const std::vector<quint32> &seen) {
        QString text;
        for (quint32 c : seen)
            text += QString::number(c, 16) + QLatin1Char(' ');
        return text.toStdString();
    };

    // The window as the X server holds it, read again at every look: a window manager may apply a
    // new size before the new place, and the bar places itself again once its content has laid out.
    // It ends at the top centre, at the size of its content.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    auto follow = [&](xcb_window_t id, QQuickWindow *window) {
        g = x.geometry(id);
        return g.size() == window->size() && g == barPlacement(available, g.size());
    };
    for (const auto &[kind, phase] : looks) {
        bar.show(phase);
        QQuickWindow *window = bar.window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed(); }, kalto::testkit::patienceMs)) << kind;
        const auto id = static_cast<xcb_window_t>(window->winId());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                return follow(id, window) && testkit::nearColour(x.pixel(inside().x(), inside().y()), pill);
            },
            kalto::testkit::patienceMs))
            << kind << ": the pill is drawn, " << std::hex << x.pixel(inside().x(), inside().y()) << std::dec
            << " at " << g.x() << "," << g.y() << " " << g.width() << "x" << g.height() << ", sized "
            << window->width() << "x" << window->height();
        EXPECT_TRUE(QTest::qWaitFor([&] { return follow(id, window) && all(colours(), desktop); },
                                    kalto::testkit::patienceMs))
            << kind << ": the desktop around the pill, not " << said(colours());
        // The pill's round ends, from the middle of its height out to its box's edge, once the
        // window has drawn at its new width.
        auto ends = [&] {
            const int middle = g.top() + BarLook::marginTop + BarLook::capsuleHeight / 2;
            return std::vector<QPoint>{{g.left() + BarLook::marginSide + 2, middle},
                                       {g.right() - BarLook::marginSide - 2, middle}};
        };
        for (int end = 0; end < 2; ++end)
            EXPECT_TRUE(QTest::qWaitFor(
                [&] {
                    return follow(id, window) &&
                           testkit::nearColour(x.pixel(ends()[end].x(), ends()[end].y()), pill, 12);
                },
                kalto::testkit::patienceMs))
                << kind << " " << std::hex << x.pixel(ends()[end].x(), ends()[end].y());
        // scripts/screenshots keeps each look as it shows on a light desktop without a compositor.
        if (!shots.isEmpty()) {
            const QRect area = g.adjusted(-20, -20, 20, 20) &
                               QRect(0, 0, x.screen->width_in_pixels, x.screen->height_in_pixels);
            EXPECT_TRUE(screenPicture(x, area).save(
                shots + QStringLiteral("/bar-no-compositor-%1.png").arg(QLatin1String(kind))));
        }
    }

    // A compositing manager starts: the window is whole, its margin transparent (which this server,
    // having no real compositor, shows black), the pill unchanged.
    x.pretendCompositor(true);
    EXPECT_TRUE(QTest::qWaitFor([&] { return all(colours(), 0x000000); }, kalto::testkit::patienceMs))
        << said(colours());
    EXPECT_TRUE(testkit::nearColour(x.pixel(inside().x(), inside().y()), pill));
    // It goes away: cut to the pill again.
    x.pretendCompositor(false);
    EXPECT_TRUE(QTest::qWaitFor([&] { return all(colours(), desktop); }, kalto::testkit::patienceMs))
        << said(colours());
    bar.show(Phase::idle());
}

// A change of the bar's size shows no frame of its old content (moved, or cut to the new form) and
// none of the new content in the old cut: at every moment the strip where the bar shows holds, at
// each point, the desktop or what it holds once the bar has settled. Checked at the moment the X
// server holds the new geometry before the app has drawn anything for it (the app's events wait),
// then after each turn of its event loop; without a compositing manager and with one.
TEST_F(AppWindowsOnX, TheRecordingBarShowsNoOldFrameWhileItChangesSize) {
    testkit::XDesktop x;
    ASSERT_TRUE(x.ok());
    const quint32 desktop = 0xe6ebf0;
    const quint32 pill = 0xfdfcfc;
    x.setDesktopColour(desktop);
    const Date now = Date::fromSeconds(1'800'000'000);
    RecordingBar bar(
        engine, [now] { return now; }, [](BarAction, const QString &) {});
    const QRect strip(0, 0, int(x.screen->width_in_pixels),
                      BarLook::marginTop + BarLook::capsuleHeight + BarLook::marginBottom);
    struct Change {
        const char *name;
        Phase from;
        Phase to;
    };
    const std::vector<Change> changes = {
        {"saving to saved", Phase::saving(0.45), Phase::saved("m-1", 12)},
        {"saving to failed", Phase::saving(0.45), Phase::failed("r-1", SaveError::offline)},
        {"saved to recording", Phase::saved("m-1", 90), Phase::recording(now.addingSeconds(-723))},
        {"recording to saving", Phase::recording(now.addingSeconds(-723)), Phase::saving(0.1)}};

    // Where the bar puts itself: the top centre, at the size of its content.
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    auto placed = [&](QQuickWindow *window) { return barPlacement(available, window->size()); };
    // Shown as asked: the X server holds the window there, drawn (the pill inside).
    auto settled = [&](QQuickWindow *window) {
        const QRect g = x.geometry(static_cast<xcb_window_t>(window->winId()));
        return window->isExposed() && g == placed(window) &&
               testkit::nearColour(x.pixel(g.left() + BarLook::marginSide + 8,
                                           g.top() + BarLook::marginTop + BarLook::capsuleHeight / 2),
                                   pill);
    };
    // The strip, once it no longer changes.
    auto still = [&](QQuickWindow *window) {
        QImage last;
        for (int same = 0; same < 3;) {
            if (!QTest::qWaitFor([&] { return settled(window); }, kalto::testkit::patienceMs))
                return QImage();
            QTest::qWait(100);
            QImage now = screenPicture(x, strip);
            same = now == last ? same + 1 : 0;
            last = now;
        }
        return last;
    };
    // The points of `seen` that show neither the desktop nor the settled picture.
    auto stale = [&](const QImage &seen, const QImage &settledPicture) {
        int count = 0;
        QPoint first;
        for (int y = 0; y < seen.height(); ++y)
            for (int x0 = 0; x0 < seen.width(); ++x0) {
                const quint32 c = seen.pixel(x0, y) & 0xffffff;
                if (testkit::nearColour(c, desktop) || c == (settledPicture.pixel(x0, y) & 0xffffff))
                    continue;
                if (count++ == 0)
                    first = QPoint(x0, y);
            }
        return count == 0 ? std::string()
                          : std::to_string(count) + " points, the first at " + std::to_string(first.x()) +
                                "," + std::to_string(first.y());
    };

    for (const bool compositor : {false, true}) {
        x.pretendCompositor(compositor);
        for (const Change &change : changes) {
            const std::string name = std::string(change.name) + (compositor ? ", composited" : ", cut");
            bar.show(change.from);
            QQuickWindow *window = bar.window();
            ASSERT_TRUE(window);
            ASSERT_FALSE(still(window).isNull()) << name;
            const auto id = static_cast<xcb_window_t>(window->winId());

            bar.show(change.to);
            std::vector<QImage> seen;
            // The window manager moves the window without the app: the X server shows whatever it
            // holds for the window before the app has drawn for it.
            ASSERT_TRUE(QTest::qWaitFor(
                [&] {
                    QThread::msleep(5);
                    return x.geometry(id) == placed(window);
                },
                kalto::testkit::patienceMs))
                << name;
            seen.push_back(screenPicture(x, strip));
            QElapsedTimer clock;
            clock.start();
            while (!settled(window) && clock.elapsed() < kalto::testkit::patienceMs) {
                QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
                seen.push_back(screenPicture(x, strip));
            }
            const QImage after = still(window);
            ASSERT_FALSE(after.isNull()) << name;
            for (size_t i = 0; i < seen.size(); ++i) {
                const std::string found = stale(seen[i], after);
                EXPECT_TRUE(found.empty())
                    << name << ", picture " << i << " of " << seen.size() << ": " << found;
                if (!found.empty() && !qEnvironmentVariableIsEmpty("KALTO_SCREENSHOT_DIR"))
                    seen[i].save(qEnvironmentVariable("KALTO_SCREENSHOT_DIR") +
                                 QStringLiteral("/bar-change-stale-%1.png").arg(i));
                if (!found.empty())
                    break;
            }
        }
    }
    x.pretendCompositor(false);
    bar.show(Phase::idle());
}

// Under a compositing manager that draws a shadow under every window (xcompmgr -c; picom with its
// shadows on), the recording bar shows its pill and its own soft shadow, and the desktop in the
// rest of its window and beside it: no dark box the size of the window, in two looks and through the
// change of size between them. A window manager puts the bar in a frame of its own, and such a
// compositor shadows that frame, which nothing of the bar's reaches: this is checked without one.
TEST_F(AppWindowsOnX, TheRecordingBarLeavesNoShadowBoxToACompositor) {
    if (windowManager())
        GTEST_SKIP() << "the compositor would shadow the window manager's frame: see app_windows_bare";
    testkit::XDesktop x;
    ASSERT_TRUE(x.ok());
    const quint32 desktop = 0x808080; // what both paint where no desktop picture is set
    const quint32 pill = 0xfdfcfc;
    const Date now = Date::fromSeconds(1'800'000'000);
    const QRect available = QGuiApplication::primaryScreen()->availableGeometry();
    struct Compositor {
        const char *name;
        QStringList command;
    };
    const std::vector<Compositor> compositors = {
        {"xcompmgr -c", {"xcompmgr", "-c"}},
        {"picom with shadows", {"picom", "--backend", "xrender", "--shadow", "--config", "/dev/null"}}};
    auto owned = [&] {
        auto reply = testkit::XDesktop::reply(xcb_get_selection_owner_reply(
            x.c, xcb_get_selection_owner(x.c, x.atom("_NET_WM_CM_S0")), nullptr));
        return reply && reply->owner != XCB_WINDOW_NONE;
    };
    for (const Compositor &compositor : compositors) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(compositor.command.first(), compositor.command.mid(1));
        struct Stop {
            QProcess &p;
            ~Stop() {
                p.terminate();
                if (!p.waitForFinished(kalto::testkit::patienceMs))
                    p.kill();
                p.waitForFinished();
            }
        } stop{process};
        ASSERT_TRUE(process.waitForStarted(kalto::testkit::patienceMs)) << compositor.name;
        // It runs once it owns the selection.
        ASSERT_TRUE(QTest::qWaitFor(owned, kalto::testkit::patienceMs))
            << compositor.name << " did not start";

        RecordingBar bar(
            engine, [now] { return now; }, [](BarAction, const QString &) {});
        QRect g;
        // Points of the window's transparent margin, 3 px inside its edges (far from the pill's own
        // shadow), and of the desktop 3 px beside it (where a shadow of the whole window falls).
        auto points = [](const QRect &r) {
            const int middle = r.top() + BarLook::marginTop + BarLook::capsuleHeight / 2;
            return std::vector<QPoint>{{r.left() + 3, middle},           {r.right() - 3, middle},
                                       {r.center().x(), r.bottom() - 3}, {r.left() + 3, r.bottom() - 3},
                                       {r.right() - 3, r.bottom() - 3},  {r.left() - 3, middle},
                                       {r.right() + 3, middle},          {r.center().x(), r.bottom() + 3}};
        };
        auto colours = [&](const QRect &r) {
            std::vector<quint32> out;
            for (const QPoint &p : points(r))
                out.push_back(x.pixel(p.x(), p.y()));
            return out;
        };
        auto said = [](const std::vector<quint32> &seen) {
            QString text;
            for (quint32 c : seen)
                text += QString::number(c, 16) + QLatin1Char(' ');
            return text.toStdString();
        };
        auto clear = [&](const std::vector<quint32> &seen) {
            return std::all_of(seen.begin(), seen.end(),
                               [&](quint32 c) { return testkit::nearColour(c, desktop); });
        };
        auto settled = [&](QQuickWindow *window) {
            g = x.geometry(static_cast<xcb_window_t>(window->winId()));
            return window->isExposed() && g.size() == window->size() &&
                   g == barPlacement(available, g.size()) &&
                   testkit::nearColour(x.pixel(g.left() + BarLook::marginSide + 8,
                                               g.top() + BarLook::marginTop + BarLook::capsuleHeight / 2),
                                       pill);
        };
        const std::vector<std::pair<const char *, Phase>> looks = {
            {"saving", Phase::saving(0.45)}, {"failed", Phase::failed("r-1", SaveError::offline)}};
        for (const auto &[kind, phase] : looks) {
            const std::string name = std::string(compositor.name) + ", " + kind;
            bar.show(phase);
            QQuickWindow *window = bar.window();
            ASSERT_TRUE(window) << name;
            // The change of size ends with the bar drawn where it belongs.
            ASSERT_TRUE(QTest::qWaitFor([&] { return settled(window); }, kalto::testkit::patienceMs)) << name;
            EXPECT_TRUE(QTest::qWaitFor([&] { return settled(window) && clear(colours(g)); },
                                        kalto::testkit::patienceMs))
                << name << ": the margins and beside them read " << said(colours(g)) << "on a desktop of "
                << std::hex << desktop;
        }
        bar.show(Phase::idle());
    }
}

// What the recording bar asks of a window manager before it is mapped: every desktop, sticky, on
// top of Qt's own states. Read back as the X server holds them, with no window manager to take
// them over (the x-harness run without one).
TEST_F(AppWindowsOnX, TheRecordingBarAsksForEveryDesktop) {
    if (windowManager())
        GTEST_SKIP() << "a window manager rewrites the states: see TheRecordingBarIsOnEveryDesktop";
    RecordingBar bar(
        engine, [] { return Date::fromSeconds(1'800'000'000); }, [](BarAction, const QString &) {});
    for (int round = 0; round < 2; ++round) {
        bar.show(Phase::recording(Date::fromSeconds(1'800'000'000 - 723)));
        QQuickWindow *window = bar.window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed(); }, kalto::testkit::patienceMs));
        const auto id = static_cast<xcb_window_t>(window->winId());
        EXPECT_EQ(numbers(id, "_NET_WM_DESKTOP"), std::vector<std::uint32_t>{0xFFFFFFFF})
            << "round " << round;
        EXPECT_TRUE(hasState(id, "_NET_WM_STATE_STICKY")) << "round " << round;
        EXPECT_TRUE(hasState(id, "_NET_WM_STATE_ABOVE")) << "Qt's own state kept";
        bar.show(Phase::idle());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kalto::testkit::patienceMs));
        // As a window manager does for a withdrawn window (EWMH): the next show asks again.
        xcb_delete_property(connection(), id, atom("_NET_WM_STATE"));
        xcb_delete_property(connection(), id, atom("_NET_WM_DESKTOP"));
        xcb_flush(connection());
    }
}

// The recording bar is on every desktop: desktop 0xFFFFFFFF (and sticky where the window manager
// knows that state), still shown after a switch to another desktop, where an ordinary window is
// not; also after it was hidden once.
TEST_F(AppWindowsOnX, TheRecordingBarIsOnEveryDesktop) {
    if (!windowManager())
        GTEST_SKIP() << "needs a window manager";
    RecordingBar bar(
        engine, [] { return Date::fromSeconds(1'800'000'000); }, [](BarAction, const QString &) {});
    auto ordinary = shellWindows();
    ASSERT_TRUE(ordinary->show(ShellWindowKind::welcome));
    QQuickWindow *other = ordinary->window(ShellWindowKind::welcome);
    for (int round = 0; round < 2; ++round) {
        ASSERT_TRUE(xdotool({"set_desktop", "0"}));
        bar.show(Phase::recording(Date::fromSeconds(1'800'000'000 - 723)));
        QQuickWindow *window = bar.window();
        ASSERT_TRUE(window);
        ASSERT_TRUE(QTest::qWaitFor([&] { return window->isExposed() && other->isExposed(); },
                                    kalto::testkit::patienceMs));
        const auto id = static_cast<xcb_window_t>(window->winId());
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return numbers(id, "_NET_WM_DESKTOP") == std::vector<std::uint32_t>{0xFFFFFFFF}; },
            kalto::testkit::patienceMs))
            << "round " << round;
        // Openbox, for one, knows "all desktops" only by the desktop number, not the sticky state.
        if (supported("_NET_WM_STATE_STICKY")) {
            EXPECT_TRUE(hasState(id, "_NET_WM_STATE_STICKY")) << "round " << round;
        }
        EXPECT_TRUE(hasState(id, "_NET_WM_STATE_ABOVE")) << "Qt's own state kept";

        ASSERT_TRUE(xdotool({"set_desktop", "1"}));
        const auto otherId = static_cast<xcb_window_t>(other->winId());
        EXPECT_TRUE(QTest::qWaitFor([&] { return !viewable(otherId); }, kalto::testkit::patienceMs))
            << "an ordinary window stays behind";
        EXPECT_TRUE(viewable(id)) << "round " << round;
        ASSERT_TRUE(xdotool({"set_desktop", "0"}));
        bar.show(Phase::idle());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window->isVisible(); }, kalto::testkit::patienceMs));
    }
}

// The windows the app makes without a title of its own carry the app's name in both names, as a
// window manager, a task list or xprop reads them: the recording bar, the tray icon's window in an
// XEmbed tray (trayer), the tray menu; also after the bar was hidden and shown again.
TEST_F(AppWindowsOnX, TheBarAndTheTrayIconsWindowsCarryTheAppsName) {
    QProcess trayer;
    trayer.start("trayer", {"--edge", "top", "--align", "right", "--widthtype", "pixel", "--width", "120",
                            "--heighttype", "pixel", "--height", "24", "--SetDockType", "true"});
    ASSERT_TRUE(trayer.waitForStarted(kalto::testkit::patienceMs));
    ASSERT_TRUE(
        QTest::qWaitFor([] { return QSystemTrayIcon::isSystemTrayAvailable(); }, kalto::testkit::patienceMs));
    TrayMenu tray;
    MenuEntry open;
    open.kind = MenuEntry::Kind::action;
    open.title = QStringLiteral("Open");
    open.command = {MenuCommand::Op::showHome, {}};
    tray.show({open}, std::nullopt, false);
    tray.icon().show();
    TrayProbe probe(tray.icon());
    ASSERT_TRUE(QTest::qWaitFor([&] { return probe.probe().frame.has_value(); }, kalto::testkit::patienceMs))
        << "the icon is in the tray";
    // A popup closes when the pointer or the focus moves elsewhere (the tray settling its icon in
    // on a busy machine, say): opened again until it shows.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            if (!tray.menu().isVisible())
                tray.menu().popup(QPoint(200, 200));
            return tray.menu().windowHandle() && tray.menu().windowHandle()->isExposed();
        },
        kalto::testkit::patienceMs));
    RecordingBar bar(
        engine, [] { return Date::fromSeconds(1'800'000'000); }, [](BarAction, const QString &) {});
    const std::string name = "Kalto Recorder";
    auto names = [&](QWindow *window) {
        const auto id = static_cast<xcb_window_t>(window->winId());
        return property(id, "WM_NAME").value_or("(none)").toStdString() + " | " +
               property(id, "_NET_WM_NAME").value_or("(none)").toStdString();
    };
    for (int round = 0; round < 2; ++round) {
        bar.show(Phase::recording(Date::fromSeconds(1'800'000'000 - 723)));
        ASSERT_TRUE(bar.window());
        ASSERT_TRUE(QTest::qWaitFor([&] { return bar.window()->isExposed(); }, kalto::testkit::patienceMs));
        EXPECT_EQ(names(bar.window()), name + " | " + name) << "the bar, round " << round;
        bar.show(Phase::idle());
        ASSERT_TRUE(QTest::qWaitFor([&] { return !bar.window()->isVisible(); }, kalto::testkit::patienceMs));
    }
    EXPECT_EQ(names(tray.menu().windowHandle()), name + " | " + name) << "the menu";
    int icons = 0;
    for (QWindow *window : QGuiApplication::allWindows()) {
        if (!window->handle() || !window->objectName().startsWith(QStringLiteral("QSystemTrayIconSys")))
            continue;
        ++icons;
        EXPECT_EQ(names(window), name + " | " + name) << "the tray icon's window";
    }
    EXPECT_EQ(icons, 1);
    tray.menu().close();
    tray.icon().hide();
    trayer.kill();
    trayer.waitForFinished(kalto::testkit::patienceMs);
}

// The menu's shortcuts, typed on a real keyboard: in an app window that has the focus, and in the
// menu while it is open.
TEST_F(AppWindowsOnX, ShortcutsArriveFromTheXServer) {
    if (!windowManager())
        GTEST_SKIP() << "needs a window manager to give a window the focus";
    TrayMenu tray;
    std::vector<MenuCommand> commands;
    tray.onCommand = [&](const MenuCommand &command) { commands.push_back(command); };
    auto item = [](QString title, MenuCommand::Op op, QString keys) {
        MenuEntry entry;
        entry.kind = MenuEntry::Kind::action;
        entry.title = std::move(title);
        entry.command = {op, {}};
        entry.shortcut = std::move(keys);
        return entry;
    };
    tray.show({item("Open", MenuCommand::Op::showHome, "Ctrl+O"), MenuEntry{},
               item("Settings", MenuCommand::Op::showSettings, "Ctrl+,"), MenuEntry{},
               item("Quit", MenuCommand::Op::quit, "Ctrl+Q")},
              std::nullopt, false);
    auto windows = shellWindows();
    windows->setShortcuts([&](const QKeySequence &keys) { return tray.runShortcut(keys); });

    for (ShellWindowKind kind : {ShellWindowKind::home, ShellWindowKind::welcome}) {
        ASSERT_TRUE(windows->show(kind));
        QQuickWindow *window = windows->window(kind);
        ASSERT_TRUE(QTest::qWaitForWindowActive(window, kalto::testkit::patienceMs))
            << shellWindowName(kind).toStdString();
        commands.clear();
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+comma"}));
        ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+o"}));
        EXPECT_TRUE(QTest::qWaitFor([&] { return commands.size() >= 2; }, kalto::testkit::patienceMs));
        EXPECT_EQ(commands, (std::vector<MenuCommand>{{MenuCommand::Op::showSettings, {}},
                                                      {MenuCommand::Op::showHome, {}}}))
            << shellWindowName(kind).toStdString();
        window->hide();
    }

    commands.clear();
    tray.menu().popup(QPoint(200, 200));
    ASSERT_TRUE(QTest::qWaitFor([&] { return tray.menu().isVisible(); }, kalto::testkit::patienceMs));
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return tray.menu().windowHandle() && tray.menu().windowHandle()->isExposed(); },
                        kalto::testkit::patienceMs));
    QTest::qWait(200); // the menu grabs the keyboard once mapped
    ASSERT_TRUE(xdotool({"key", "--clearmodifiers", "ctrl+q"}));
    EXPECT_TRUE(QTest::qWaitFor([&] { return !commands.empty(); }, kalto::testkit::patienceMs));
    EXPECT_EQ(commands, (std::vector<MenuCommand>{{MenuCommand::Op::quit, {}}}));
    EXPECT_FALSE(tray.menu().isVisible());
}

} // namespace

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Kalto Recorder")); // as the app does
    prepareInterface();
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
