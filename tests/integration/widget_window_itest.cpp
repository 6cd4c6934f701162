// The widget's window on a real X server with a window manager (run inside x-harness.sh: Xvfb,
// openbox, no compositing manager): a drag moves it, each family reopens where it was left, a
// place that is off the screen is pulled onto it, without a compositor its corners show the
// desktop instead of black, with and without a compositor that comes and goes, it is drawn in the
// desktop's light or dark appearance, and it never takes the keyboard focus nor ends when asked to
// close.
#include "StandInPortal.h"
#include "support/WaitFor.h"
#include "support/XDesktop.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QSettings>
#include <QTemporaryDir>
#include <QThread>

#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace {

QCoreApplication &app() {
    static int argc = 1;
    static char name[] = "widget_window_itest";
    static char *argv[] = {name, nullptr};
    static QCoreApplication instance(argc, argv);
    return instance;
}

using kalto::testkit::nearColour;
using kalto::testkit::waitFor;

// The desktop as the widget's user sees it, and the window manager's list of windows.
class X : public kalto::testkit::XDesktop {
  public:
    std::vector<xcb_window_t> windows(const char *list) {
        auto r = reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, screen->root, atom(list), XCB_ATOM_WINDOW, 0, 1024), nullptr));
        if (!r)
            return {};
        auto *data = static_cast<xcb_window_t *>(xcb_get_property_value(r.get()));
        return {data, data + xcb_get_property_value_length(r.get()) / 4};
    }
    std::optional<quint32> cardinal(xcb_window_t w, const char *name) {
        auto r = reply(xcb_get_property_reply(
            c, xcb_get_property(c, 0, w, atom(name), XCB_ATOM_CARDINAL, 0, 1), nullptr));
        if (!r || xcb_get_property_value_length(r.get()) < 4)
            return std::nullopt;
        return *static_cast<quint32 *>(xcb_get_property_value(r.get()));
    }
    // The managed window of process `pid`, once it is mapped.
    std::optional<xcb_window_t> windowOf(qint64 pid) {
        for (xcb_window_t w : windows("_NET_CLIENT_LIST"))
            if (cardinal(w, "_NET_WM_PID") == quint32(pid)) {
                auto attributes =
                    reply(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                    return w;
            }
        return std::nullopt;
    }
    // The window the window manager calls active, and the one that has the keyboard.
    xcb_window_t active() {
        const std::vector<xcb_window_t> all = windows("_NET_ACTIVE_WINDOW");
        return all.empty() ? xcb_window_t(XCB_WINDOW_NONE) : all.front();
    }
    xcb_window_t focus() {
        auto r = reply(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
        return r ? r->focus : xcb_window_t(XCB_WINDOW_NONE);
    }
    // An ordinary window of the test's own, as another program's (a terminal's) would be, in the
    // screen's top left corner (its place given by the user, so the window manager keeps it).
    xcb_window_t openOrdinaryWindow() {
        const xcb_window_t w = xcb_generate_id(c);
        xcb_create_window(c, XCB_COPY_FROM_PARENT, w, screen->root, 40, 40, 300, 200, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        const char title[] = "other program";
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                            sizeof title - 1, title);
        // WM_NORMAL_HINTS: USPosition and USSize, then x, y, width and height; the rest unset.
        quint32 hints[18] = {1 | 2, 40, 40, 300, 200};
        xcb_change_property(c, XCB_PROP_MODE_REPLACE, w, XCB_ATOM_WM_NORMAL_HINTS, XCB_ATOM_WM_SIZE_HINTS, 32,
                            18, hints);
        xcb_map_window(c, w);
        xcb_flush(c);
        return w;
    }
    // A client message of 32-bit values about window `w`, sent to `to` as EWMH and ICCCM send them.
    void message(xcb_window_t to, xcb_window_t w, const char *type, std::initializer_list<quint32> data) {
        xcb_client_message_event_t event{};
        event.response_type = XCB_CLIENT_MESSAGE;
        event.format = 32;
        event.window = w;
        event.type = atom(type);
        int i = 0;
        for (quint32 value : data)
            event.data.data32[i++] = value;
        const quint32 mask = to == screen->root
                                 ? XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY
                                 : XCB_EVENT_MASK_NO_EVENT;
        xcb_send_event(c, 0, to, mask, reinterpret_cast<const char *>(&event));
        xcb_flush(c);
    }
};

class WidgetWindow : public ::testing::Test {
  protected:
    void SetUp() override {
        app();
        ASSERT_TRUE(std::getenv("DISPLAY")) << "run under x-harness.sh";
        ASSERT_TRUE(x.ok());
        ASSERT_TRUE(state.isValid());
        // The desktop's opener of addresses, as the widget finds it on PATH, stands in here and
        // notes each address it is given (a click on the widget opens the app's home address).
        QDir().mkpath(state.filePath(QStringLiteral("bin")));
        QFile opener(state.filePath(QStringLiteral("bin/xdg-open")));
        ASSERT_TRUE(opener.open(QIODevice::WriteOnly));
        opener.write(QStringLiteral("#!/bin/sh\necho \"$1\" >> '%1'\n")
                         .arg(state.filePath(QStringLiteral("opened")))
                         .toUtf8());
        opener.close();
        opener.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    void TearDown() override {
        for (auto &p : processes)
            if (p->state() != QProcess::NotRunning) {
                p->terminate();
                p->waitForFinished(kalto::testkit::patienceMs);
            }
    }

    // Starts the widget; its window, once it is mapped.
    std::optional<xcb_window_t> start(const QString &family, QProcess **started = nullptr) {
        auto process = std::make_unique<QProcess>();
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
        environment.insert(QStringLiteral("XDG_DATA_HOME"), state.path());
        environment.insert(QStringLiteral("QT_QUICK_BACKEND"), QStringLiteral("software"));
        environment.insert(QStringLiteral("PATH"), state.filePath(QStringLiteral("bin")) + QLatin1Char(':') +
                                                       environment.value(QStringLiteral("PATH")));
        process->setProcessEnvironment(environment);
        process->setProcessChannelMode(QProcess::ForwardedChannels);
        process->start(QStringLiteral(KALTO_WIDGET_PROGRAM), {QStringLiteral("--family"), family});
        if (!process->waitForStarted(kalto::testkit::patienceMs))
            return std::nullopt;
        const qint64 pid = process->processId();
        if (started)
            *started = process.get();
        processes.push_back(std::move(process));
        std::optional<xcb_window_t> window;
        waitFor([&] { return bool(window = x.windowOf(pid)); });
        return window;
    }
    void stop(QProcess *process) {
        process->terminate();
        EXPECT_TRUE(process->waitForFinished(kalto::testkit::patienceMs));
    }
    // The addresses the widget opened, in order.
    QStringList opened() const {
        QFile file(state.filePath(QStringLiteral("opened")));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QString::fromUtf8(file.readAll()).split(u'\n', Qt::SkipEmptyParts);
    }
    static bool click(QPoint at) {
        return QProcess::execute(QStringLiteral("xdotool"), {"mousemove", QString::number(at.x()),
                                                             QString::number(at.y()), "click", "1"}) == 0;
    }
    QString placesFile() const { return state.path() + QStringLiteral("/Kalto Recorder/widget.ini"); }
    std::optional<QPoint> stored(const QString &family) const {
        QSettings settings(placesFile(), QSettings::IniFormat);
        bool xOk = false, yOk = false;
        const int px = settings.value(family + QStringLiteral("/x")).toInt(&xOk);
        const int py = settings.value(family + QStringLiteral("/y")).toInt(&yOk);
        return xOk && yOk ? std::optional<QPoint>(QPoint(px, py)) : std::nullopt;
    }
    // Drags with the first button from `from` by `by`, in `steps` steps, as a hand would.
    static void drag(QPoint from, QPoint by, int steps = 30) {
        auto run = [](const QStringList &arguments) {
            QProcess xdotool;
            xdotool.start(QStringLiteral("xdotool"), arguments);
            return xdotool.waitForFinished(kalto::testkit::patienceMs) && xdotool.exitCode() == 0;
        };
        ASSERT_TRUE(
            run({"mousemove", QString::number(from.x()), QString::number(from.y()), "mousedown", "1"}));
        for (int i = 1; i <= steps; ++i) {
            const QPoint at = from + by * i / steps;
            ASSERT_TRUE(run({"mousemove", QString::number(at.x()), QString::number(at.y())}));
            QThread::msleep(20);
        }
        ASSERT_TRUE(run({"mouseup", "1"}));
    }

    X x;
    QTemporaryDir state;
    std::vector<std::unique_ptr<QProcess>> processes;
};

// The screen is 1920 x 1080 (x-harness.sh) without panels.
const QRect desktop(0, 0, 1920, 1080);
// The widget's background in each appearance: 0.992, 0.988, 0.988 and 0.141, 0.133, 0.125.
const quint32 lightBackground = 0xfdfcfc;
const quint32 darkBackground = 0x242220;

TEST_F(WidgetWindow, ADragMovesItAndEachFamilyReopensWhereItWasLeft) {
    QProcess *medium = nullptr;
    auto window = start(QStringLiteral("medium"), &medium);
    ASSERT_TRUE(window);
    // Never placed: the middle of the screen.
    const QRect first = x.geometry(*window);
    EXPECT_EQ(first, QRect((1920 - 364) / 2, (1080 - 170) / 2, 364, 170));
    EXPECT_FALSE(stored(QStringLiteral("medium"))) << "placed by the program, not by the user";

    // A drag from its background (its top edge holds nothing but the header's line), in steps as
    // long as a quick hand's, each far past the drag threshold.
    drag(first.topLeft() + QPoint(180, 8), QPoint(-500, 300), 8);
    QRect moved;
    ASSERT_TRUE(waitFor([&] {
        moved = x.geometry(*window);
        return moved.topLeft() != first.topLeft() && stored(QStringLiteral("medium")) == moved.topLeft();
    })) << "at "
        << moved.x() << "," << moved.y();
    // Where the pointer let go: the window manager moves it by the whole way from the press, the
    // step that passed the drag threshold included.
    EXPECT_EQ(moved.topLeft(), first.topLeft() + QPoint(-500, 300));
    stop(medium);

    // Started again, it opens where it was left; another family has a place of its own.
    window = start(QStringLiteral("medium"));
    ASSERT_TRUE(window);
    EXPECT_EQ(x.geometry(*window).topLeft(), moved.topLeft());
    auto small = start(QStringLiteral("small"));
    ASSERT_TRUE(small);
    EXPECT_EQ(x.geometry(*small), QRect((1920 - 170) / 2, (1080 - 170) / 2, 170, 170));
}

TEST_F(WidgetWindow, APlaceOffTheScreenIsPulledOntoIt) {
    // Left on a screen that is no longer there, and half over the bottom edge of this one.
    {
        QDir().mkpath(QFileInfo(placesFile()).absolutePath());
        QSettings settings(placesFile(), QSettings::IniFormat);
        settings.setValue(QStringLiteral("large/x"), 2500);
        settings.setValue(QStringLiteral("large/y"), -40);
        settings.setValue(QStringLiteral("small/x"), 300);
        settings.setValue(QStringLiteral("small/y"), 1000);
    }
    auto large = start(QStringLiteral("large"));
    auto small = start(QStringLiteral("small"));
    ASSERT_TRUE(large && small);
    EXPECT_EQ(x.geometry(*large), QRect(1920 - 364, 0, 364, 382));
    EXPECT_EQ(x.geometry(*small), QRect(300, 1080 - 170, 170, 170));
    EXPECT_TRUE(desktop.contains(x.geometry(*large)));
}

TEST_F(WidgetWindow, WithoutACompositorItsCornersShowTheDesktop) {
    const quint32 desktopColour = 0x3366aa;
    const quint32 background = 0xfdfcfc; // the light background, 0.992, 0.988, 0.988
    x.setDesktopColour(desktopColour);
    auto window = start(QStringLiteral("small"));
    ASSERT_TRUE(window);
    const QRect g = x.geometry(*window);
    auto corners = [&] {
        return std::vector<quint32>{x.pixel(g.left() + 1, g.top() + 1), x.pixel(g.right() - 1, g.top() + 1),
                                    x.pixel(g.left() + 1, g.bottom() - 1),
                                    x.pixel(g.right() - 1, g.bottom() - 1)};
    };
    auto all = [](const std::vector<quint32> &colours, quint32 colour) {
        return std::all_of(colours.begin(), colours.end(), [&](quint32 c) { return nearColour(c, colour); });
    };
    // The widget is drawn (its background inside the rounding) and the desktop shows at its corners.
    ASSERT_TRUE(waitFor([&] { return nearColour(x.pixel(g.center().x(), g.top() + 2), background); }))
        << std::hex << x.pixel(g.center().x(), g.top() + 2);
    EXPECT_TRUE(waitFor([&] { return all(corners(), desktopColour); }))
        << std::hex << corners()[0] << " " << corners()[1] << " " << corners()[2] << " " << corners()[3];
    // Square inside the cut: no dark seam where the rounding begins.
    EXPECT_TRUE(nearColour(x.pixel(g.left() + 20, g.top() + 1), background))
        << std::hex << x.pixel(g.left() + 20, g.top() + 1);

    // A compositing manager starts: the window is no longer cut and draws its own rounded corners
    // with transparency (which this server, having no real compositor, shows black).
    x.pretendCompositor(true);
    EXPECT_TRUE(waitFor([&] { return all(corners(), 0x000000); }))
        << std::hex << corners()[0] << " " << corners()[1] << " " << corners()[2] << " " << corners()[3];
    EXPECT_TRUE(nearColour(x.pixel(g.center().x(), g.top() + 2), background));
    // It goes away again: cut to the shape again.
    x.pretendCompositor(false);
    EXPECT_TRUE(waitFor([&] { return all(corners(), desktopColour); }))
        << std::hex << corners()[0] << " " << corners()[1] << " " << corners()[2] << " " << corners()[3];
}

// The desktop's settings portal (a stand-in on the harness's session bus) prefers dark: the widget
// is drawn dark, then light and dark again as the preference changes while it shows.
TEST_F(WidgetWindow, ItIsDrawnInTheDesktopsAppearanceAndFollowsItsChanges) {
    StandInPortal portal(1);
    ASSERT_TRUE(portal.registered);
    auto window = start(QStringLiteral("small"));
    ASSERT_TRUE(window);
    const QRect g = x.geometry(*window);
    auto background = [&] { return x.pixel(g.center().x(), g.top() + 2); };
    EXPECT_TRUE(waitFor([&] { return nearColour(background(), darkBackground); }))
        << std::hex << background();
    EXPECT_EQ(portal.reads, 1);
    ASSERT_TRUE(portal.change(2));
    EXPECT_TRUE(waitFor([&] { return nearColour(background(), lightBackground); }))
        << std::hex << background();
    ASSERT_TRUE(portal.change(1));
    EXPECT_TRUE(waitFor([&] { return nearColour(background(), darkBackground); }))
        << std::hex << background();
}

// With no portal on the bus the widget is light. A slow portal does not hold its start: it shows
// light while the portal has not answered, and dark once the answer says so.
TEST_F(WidgetWindow, WithoutAPortalItIsLightAndASlowOneDoesNotHoldItsStart) {
    QProcess *widget = nullptr;
    auto window = start(QStringLiteral("small"), &widget);
    ASSERT_TRUE(window);
    QRect g = x.geometry(*window);
    auto background = [&] { return x.pixel(g.center().x(), g.top() + 2); };
    EXPECT_TRUE(waitFor([&] { return nearColour(background(), lightBackground); }))
        << std::hex << background();
    stop(widget);

    StandInPortal portal(1);
    ASSERT_TRUE(portal.registered);
    portal.holdAnswers = true;
    window = start(QStringLiteral("small"));
    ASSERT_TRUE(window);
    g = x.geometry(*window);
    EXPECT_TRUE(waitFor([&] { return portal.held.size() == 1 && nearColour(background(), lightBackground); }))
        << std::hex << background() << " with " << portal.held.size() << " read held";
    portal.answerHeld();
    EXPECT_TRUE(waitFor([&] { return nearColour(background(), darkBackground); }))
        << std::hex << background();
}

// A desktop widget is no window to type into: the program that had the keyboard keeps it when the
// widget shows and when it is clicked, so a window manager's close key (Alt+F4) never reaches the
// widget. A close request all the same (from a task list or a pager, through the window manager or
// straight to the window) leaves it on the desktop, and it still answers clicks.
TEST_F(WidgetWindow, ItNeverTakesTheFocusAndACloseRequestDoesNotEndIt) {
    const xcb_window_t other = x.openOrdinaryWindow();
    ASSERT_TRUE(waitFor([&] { return x.active() == other && x.focus() == other; }))
        << "the window manager focuses the new window: " << x.active() << " " << x.focus();
    QProcess *widget = nullptr;
    const auto window = start(QStringLiteral("medium"), &widget);
    ASSERT_TRUE(window);
    const QRect g = x.geometry(*window);
    ASSERT_FALSE(g.intersects(x.geometry(other))) << "the widget stays below other windows";

    // Shown, then clicked on its background: the click opens the app's home, and the keyboard
    // stays with the other program.
    ASSERT_TRUE(click(g.topLeft() + QPoint(180, 8)));
    ASSERT_TRUE(waitFor([&] { return opened().size() == 1; })) << opened().join(u' ').toStdString();
    EXPECT_EQ(opened().front(), QStringLiteral("kalto-recorder://home"));
    EXPECT_EQ(x.active(), other);
    EXPECT_EQ(x.focus(), other);

    // Asked to close through the window manager (_NET_CLOSE_WINDOW, which openbox passes on as
    // WM_DELETE_WINDOW) and straight to the window (WM_DELETE_WINDOW, as a window manager's close
    // key sends it to the window that has the focus).
    x.message(x.screen->root, *window, "_NET_CLOSE_WINDOW", {XCB_CURRENT_TIME, 2});
    x.message(*window, *window, "WM_PROTOCOLS", {x.atom("WM_DELETE_WINDOW"), XCB_CURRENT_TIME});
    // It has handled both once it answers the click that came after them.
    ASSERT_TRUE(click(g.topLeft() + QPoint(180, 8)));
    EXPECT_TRUE(waitFor([&] { return opened().size() == 2 || widget->state() == QProcess::NotRunning; }));
    EXPECT_EQ(widget->state(), QProcess::Running);
    EXPECT_EQ(opened().size(), 2);
    EXPECT_EQ(x.windowOf(widget->processId()), window);
    EXPECT_EQ(x.focus(), other);
}

} // namespace
