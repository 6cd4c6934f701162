// The widget's views, loaded offscreen with the software renderer, and the host that runs the
// timeline behind them.
#include "core/meetings/WidgetSnapshot.h"
#include "support/QtPrint.h"
#include "support/WaitFor.h"
#include "support/WidgetSamples.h"
#include "widget/views/DesktopWindow.h"
#include "widget/views/WidgetHost.h"
#include "widget/views/WidgetWindow.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QQmlEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <functional>

using namespace kalto;
using namespace kalto::widget;
using testkit::sampleNow;

namespace {

// Fontconfig keeps its caches until the process ends and Qt never releases them: not a leak of ours.
extern "C" __attribute__((weak, used)) const char *__lsan_default_suppressions() {
    // LeakSanitizer looks this function up by name. Each line it returns is one suppression,
    // matched as a pattern against the frames of a leak's stack.
    return "leak:libfontconfig.so\n";
}

// One application and one QML engine for the whole program, made on first use and deleted after
// the last test.
class QtEnvironment : public ::testing::Environment {
  public:
    static QQmlEngine &engine() {
        // Nothing Qt is built until a test asks for the engine. After that, each call returns the
        // same one, so both platform variables have to be in place before the application is
        // constructed.
        if (!s_app) {
            qputenv("QT_QPA_PLATFORM", "offscreen");
            qputenv("QT_QUICK_BACKEND", "software");
            // QGuiApplication keeps a reference to argc and the argv pointer for its whole life,
            // so both are static rather than locals of this call.
            static int argc = 1;
            static char name[] = "widget_views_test";
            static char *argv[] = {name, nullptr};
            s_app = new QGuiApplication(argc, argv);
            installWidgetFont();
            s_engine = new QQmlEngine;
            prepareWidgetEngine(*s_engine);
        }
        return *s_engine;
    }
    // The engine goes first, because QML objects must not outlive the application. If no test
    // asked for the engine, both pointers are still null and the deletes do nothing.
    void TearDown() override {
        delete s_engine;
        s_engine = nullptr;
        delete s_app;
        s_app = nullptr;
    }

  private:
    static inline QGuiApplication *s_app = nullptr;
    static inline QQmlEngine *s_engine = nullptr;
};
// GoogleTest takes ownership of the environment and calls its TearDown after the last test. The
// variable exists only so that the registration runs during static initialisation; no Qt object is
// made at that point.
[[maybe_unused]] ::testing::Environment *const qtEnvironment =
    ::testing::AddGlobalTestEnvironment(new QtEnvironment);

QQmlEngine &engine() {
    return QtEnvironment::engine();
}

// What the host did through its services.
struct Effects {
    std::vector<QUrl> opened;
    std::vector<Intent> intents;
    int reads = 0;
};

// A host with a controlled clock, a controlled snapshot and recorded side effects. The services
// capture this, so a Rig must stay where it was built and must not be moved.
struct Rig {
    std::optional<WidgetSnapshot> stored;
    // The host's clock. It stands still until a test assigns it, which makes exact countdown and
    // timer texts possible.
    Date now = sampleNow();
    Effects effects;
    // Members are destroyed in reverse order: the window goes before the host its views use, and
    // the host before the values its services refer to.
    std::unique_ptr<WidgetHost> host;
    std::unique_ptr<QQuickWindow> window;

    // Building a rig already starts the host, so one read has been counted before the test body
    // begins.
    Rig(std::optional<WidgetSnapshot> snapshot, HostOptions options) : stored(std::move(snapshot)) {
        engine(); // the application exists before the host's timers
        WidgetHost::Services services{Provider([this] {
                                          ++effects.reads;
                                          // The current value is handed out at each read. A test
                                          // changes what the host will see by assigning stored,
                                          // and the change shows after the next reload().
                                          return stored;
                                      }),
                                      [this] { return now; }, testkit::samplePlace(),
                                      [this](const QUrl &url) {
                                          effects.opened.push_back(url);
                                          // Reports success to the host without opening anything.
                                          return true;
                                      },
                                      [this](Intent intent) { effects.intents.push_back(intent); }};
        host = std::make_unique<WidgetHost>(options, std::move(services));
        host->start();
    }

    // Creates and shows the window, then waits until it is exposed and drains the event queue, so
    // that items can be looked up and clicked straight away. The finders below need the window
    // made here, or one assigned by hand.
    QQuickWindow &show() {
        QString error;
        window = createWidgetWindow(engine(), *host, &error);
        if (!window)
            ADD_FAILURE() << error.toStdString();
        window->show();
        EXPECT_TRUE(QTest::qWaitForWindowExposed(window.get(), testkit::patienceMs));
        QCoreApplication::processEvents();
        return *window;
    }

    // Items by name in the visual tree (what loaders and repeaters make is not always a QObject child).
    static void collect(QQuickItem *item, const QString &name, std::vector<QQuickItem *> &out) {
        // The item is added before its children are visited, so the result is in depth-first order
        // with parents ahead of what they contain.
        if (item->objectName() == name)
            out.push_back(item);
        for (QQuickItem *child : item->childItems())
            collect(child, name, out);
    }
    // Returns the first match even when it is hidden, so a null result means that no such item was
    // created at all. That is a stronger check than shown() being false.
    QQuickItem *find(const char *name) const {
        std::vector<QQuickItem *> all;
        collect(window->contentItem(), QString::fromLatin1(name), all);
        return all.empty() ? nullptr : all.front();
    }
    // The visible ones, in tree order.
    std::vector<QQuickItem *> findAll(const char *name) const {
        // isVisible() reports the effective state: an item inside a hidden parent counts as hidden
        // too and is left out.
        std::vector<QQuickItem *> all, out;
        collect(window->contentItem(), QString::fromLatin1(name), all);
        for (QQuickItem *item : all)
            if (item->isVisible())
                out.push_back(item);
        return out;
    }
    QString text(const char *name) const {
        const QQuickItem *item = find(name);
        return item ? item->property("text").toString() : QStringLiteral("<none>");
    }
    bool shown(const char *name) const {
        const QQuickItem *item = find(name);
        return item && item->isVisible();
    }
    // Clicks the middle of the item, converted to window coordinates, and handles the resulting
    // events before returning. With a null item the assertion leaves only this helper; the calling
    // test goes on.
    void click(QQuickItem *item) {
        ASSERT_TRUE(item);
        const QPointF centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2));
        QTest::mouseClick(window.get(), Qt::LeftButton, {}, centre.toPoint());
        QCoreApplication::processEvents();
    }
};

// The usual settings for a test that is not about appearance. The gallery tests take this value
// and turn gallery on.
HostOptions options(Family family, Rendering rendering = Rendering::fullColor) {
    return HostOptions{family, Appearance::light, rendering, false};
}

} // namespace

TEST(WidgetViews, EveryFamilyAndStateLoads) {
    // Pairs each state with the object name of the block that has to be visible for it. With three
    // families and two appearances this makes 3 × 2 × 4 = 24 windows.
    const std::vector<std::pair<const char *, std::optional<WidgetSnapshot>>> states{
        {"setUp", std::nullopt},
        {"recordingBlock", testkit::recordingSnapshot()},
        {"nextBlock", testkit::nextSnapshot()},
        {"nothingBlock", testkit::nothingSnapshot()},
    };
    for (Family family : {Family::small, Family::medium, Family::large})
        for (Appearance appearance : {Appearance::light, Appearance::dark})
            for (const auto &[block, snapshot] : states) {
                // Names the combination in any failure below, since the loop shares the same
                // checks among all of them.
                SCOPED_TRACE(familyName(family).toStdString() + " " + block);
                Rig rig(snapshot, HostOptions{family, appearance, Rendering::fullColor, false});
                QQuickWindow &window = rig.show();
                EXPECT_EQ(window.size(), familySize(family));
                EXPECT_TRUE(window.flags().testFlag(Qt::FramelessWindowHint));
                EXPECT_TRUE(window.flags().testFlag(Qt::WindowStaysOnBottomHint));
                EXPECT_TRUE(rig.shown(block));
                // Grabbing forces a real render. The test asks only for an image, and compares no
                // pixels.
                const QImage image = window.grabWindow();
                EXPECT_FALSE(image.isNull());
            }
}

TEST(WidgetViews, SetUpStateWhenNotReady) {
    // The snapshot still describes a recording in progress, so this proves that a false ready flag
    // takes precedence over it.
    WidgetSnapshot notReady = testkit::recordingSnapshot();
    notReady.ready = false;
    for (Family family : {Family::small, Family::medium, Family::large}) {
        Rig rig(notReady, options(family));
        rig.show();
        EXPECT_TRUE(rig.shown("setUp"));
        EXPECT_EQ(rig.text("setUpTitle"), u"Set up Kalto"_qs);
        // The timer must not exist, not merely be hidden.
        EXPECT_FALSE(rig.find("timer"));
    }
}

TEST(WidgetViews, SmallWhileRecording) {
    Rig rig(testkit::recordingSnapshot(), options(Family::small));
    rig.show();
    EXPECT_TRUE(rig.shown("recordingDot"));
    EXPECT_EQ(rig.text("headerTrailing"), u"Recording"_qs);
    EXPECT_EQ(rig.text("timer"), u"12:03"_qs);
    EXPECT_EQ(rig.text("title"), u"Call with Marion Lefebvre"_qs);
    // The label is read from the pill's own text property, not from the text item inside it.
    EXPECT_EQ(rig.find("action")->property("text").toString(), u"Stop and save"_qs);
    EXPECT_FALSE(rig.find("when")); // the next meeting is not shown
    // The timer counts on by itself.
    rig.now = rig.now.addingSeconds(2);
    // Nobody tells the host that the clock moved, so the view has to notice on its own, hence the
    // wait. The clock then stays put: 12:03 plus 2 seconds is 12:05, and the text cannot run past
    // it while waiting.
    EXPECT_TRUE(testkit::waitFor([&] { return rig.text("timer") == u"12:05"_qs; }))
        << rig.text("timer").toStdString();
    // The stop pill runs the stop intent; nothing is opened.
    rig.click(rig.find("action"));
    // Comparing the whole list also proves that one click ran the intent once.
    EXPECT_EQ(rig.effects.intents, std::vector<Intent>{Intent::stopRecording});
    EXPECT_TRUE(rig.effects.opened.empty());
}

TEST(WidgetViews, TextsFromTheFileAreNeverMarkup) {
    WidgetSnapshot s = testkit::nextSnapshot();
    // With automatic format detection these titles would be taken as rich text, and the image tag
    // would point at a local file.
    s.next->title = u"<b>Plan</b> <img src=\"file:///etc/hostname\">"_qs;
    s.upcoming[0].title = u"<i>Later</i>"_qs;
    Rig rig(s, options(Family::medium));
    rig.show();
    QQuickItem *title = rig.find("title");
    ASSERT_TRUE(title);
    // The tags must survive literally: neither stripped nor escaped on the way to the view.
    EXPECT_EQ(title->property("text").toString(), s.next->title);
    EXPECT_EQ(title->property("textFormat").toInt(), 0); // Text.PlainText
    // Every text item of the widget shows plain text.
    int texts = 0;
    // A std::function rather than a plain lambda, because the visitor calls itself for the
    // children.
    std::function<void(QQuickItem *)> visit = [&](QQuickItem *item) {
        // Types extended in QML get a suffix on their class name, so the prefix is compared
        // instead of the full name.
        if (QByteArray(item->metaObject()->className()).startsWith("QQuickText")) {
            ++texts;
            EXPECT_EQ(item->property("textFormat").toInt(), 0)
                << item->property("text").toString().toStdString();
        }
        for (QQuickItem *child : item->childItems())
            visit(child);
    };
    visit(rig.window->contentItem());
    // Guards the walk itself: if it found no text items, the checks inside it would pass without
    // testing anything.
    EXPECT_GT(texts, 10);
}

TEST(WidgetViews, NextMeetingPillsByFamily) {
    for (Family family : {Family::small, Family::medium, Family::large}) {
        Rig rig(testkit::nextSnapshot(), options(family));
        rig.show();
        // The small family drops the service name from the pill, and shows neither the guests nor
        // the trailing header text.
        const bool compact = family == Family::small;
        EXPECT_EQ(rig.text("when"), u"20 min"_qs);
        EXPECT_EQ(rig.find("action")->property("text").toString(), compact ? u"Join"_qs : u"Join on Zoom"_qs);
        EXPECT_EQ(rig.shown("guests"), !compact);
        EXPECT_EQ(rig.shown("headerTrailing"), !compact);
        rig.click(rig.find("action"));
        // Each family has its own rig, so the list holds just this click. Joining opens the
        // meeting's link and runs no intent.
        EXPECT_EQ(rig.effects.opened, std::vector<QUrl>{QUrl(u"https://zoom.us/j/123456789"_qs)});
        EXPECT_TRUE(rig.effects.intents.empty());
    }
}

TEST(WidgetViews, LongPillTextStaysOneLineAndTruncates) {
    WidgetSnapshot s = testkit::nextSnapshot();
    s.next->service = u"A video service with a remarkably long name"_qs;
    Rig rig(s, options(Family::medium));
    rig.show();
    QQuickItem *pill = rig.find("action");
    ASSERT_TRUE(pill);
    // The same height as a pill with a short label: the long name must not make it grow by
    // wrapping.
    EXPECT_EQ(pill->height(), 26);
    // The pill's right edge has to stay within its parent, which forces the label to give way.
    EXPECT_LE(pill->x() + pill->width(), pill->parentItem()->width());
    QQuickItem *label = rig.find("pillText");
    ASSERT_TRUE(label);
    // Truncation and a line count of one are checked together, since a wrapped label could satisfy
    // the width check alone.
    EXPECT_TRUE(label->property("truncated").toBool());
    EXPECT_EQ(label->property("lineCount").toInt(), 1);
}

TEST(WidgetViews, NothingNextOffersRecordNow) {
    Rig rig(testkit::readySnapshot(), options(Family::small));
    rig.show();
    EXPECT_TRUE(rig.shown("nothingBlock"));
    EXPECT_EQ(rig.text("title"), u"No calls coming up"_qs);
    QQuickItem *pill = rig.find("action");
    EXPECT_EQ(pill->property("text").toString(), u"Record now"_qs);
    EXPECT_EQ(pill->height(), 26);
    rig.click(pill);
    // The pill goes through the intent service here, unlike the join pill, which opens a link.
    EXPECT_EQ(rig.effects.intents, std::vector<Intent>{Intent::recordNow});
}

TEST(WidgetViews, ClickElsewhereOpensHome) {
    Rig rig(testkit::nextSnapshot(), options(Family::medium));
    rig.show();
    // A point near the top left corner, away from the action pill, so the click falls to the
    // widget as a whole.
    QTest::mouseClick(rig.window.get(), Qt::LeftButton, {}, QPoint(4, 4));
    EXPECT_EQ(rig.effects.opened, std::vector<QUrl>{QUrl(WidgetSnapshot::homeURL())});
}

// Without a window manager to move it (here: offscreen), the window follows the pointer itself;
// the place is kept for the family once the window rests, and a drag is no click.
TEST(WidgetViews, ADragMovesTheWindowAndItsPlaceIsKept) {
    // Holds the places file for this test and is removed with its contents at the end.
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("widget.ini"));
    Rig rig(testkit::nextSnapshot(), options(Family::medium));
    QString error;
    // The window is made by hand instead of through show(), because it has to be placed before it
    // is first shown.
    rig.window = createWidgetWindow(engine(), *rig.host, &error);
    ASSERT_TRUE(rig.window) << error.toStdString();
    // A stored place is written first, so the start position of (40, 60) also proves that a saved
    // place is restored.
    WidgetPlaces(file).write(Family::medium, QPoint(40, 60));
    placeWidgetWindow(*rig.window, Family::medium, WidgetPlaces(file));
    rig.window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(rig.window.get()));
    EXPECT_EQ(rig.window->position(), QPoint(40, 60));

    QWindow *window = rig.window.get();
    // Positions are the window's own: once the window follows the pointer, the pointer is back
    // where it was pressed in it.
    QTest::mousePress(window, Qt::LeftButton, {}, QPoint(6, 6));
    // The pointer moves by (30, 20) from the press point, and the window follows by as much: (40,
    // 60) becomes (70, 80).
    QTest::mouseMove(window, QPoint(6 + 30, 6 + 20));
    EXPECT_EQ(window->position(), QPoint(40 + 30, 60 + 20));
    // Relative to the moved window this is another (50, -30) from the press point, which takes it
    // from (70, 80) to (120, 50).
    QTest::mouseMove(window, QPoint(6 + 50, 6 - 30));
    // Released at the press point, because the window has caught up with the pointer by then.
    QTest::mouseRelease(window, Qt::LeftButton, {}, QPoint(6, 6));
    EXPECT_EQ(window->position(), QPoint(40 + 30 + 50, 60 + 20 - 30));
    EXPECT_TRUE(rig.effects.opened.empty()) << "a drag opened the app";
    // The place is written only after the window has come to rest, so the file is polled rather
    // than read once. Each read uses a new WidgetPlaces on the same path.
    EXPECT_TRUE(
        testkit::waitFor([&] { return WidgetPlaces(file).read(Family::medium) == window->position(); }));
    // Places are kept per family: moving the medium widget leaves the small one without any.
    EXPECT_FALSE(WidgetPlaces(file).read(Family::small));

    // A press and release in place is still a click.
    QTest::mouseClick(window, Qt::LeftButton, {}, QPoint(6, 6));
    // One entry in total: this click added it, and the drag before it added none.
    EXPECT_EQ(rig.effects.opened, std::vector<QUrl>{QUrl(WidgetSnapshot::homeURL())});
}

TEST(WidgetViews, TheGalleryIsNotMovedByADrag) {
    HostOptions gallery = options(Family::small);
    gallery.gallery = true;
    Rig rig(std::nullopt, gallery);
    QQuickWindow &window = rig.show();
    const QPoint before = window.position();
    // The gallery window holds more than the widget, so the press point is taken inside the
    // widget's frame and converted to window coordinates. A drag starting elsewhere would prove
    // nothing.
    QQuickItem *frame = rig.find("widgetFrame");
    ASSERT_TRUE(frame);
    const QPoint at = frame->mapToScene(QPointF(6, 6)).toPoint();
    QTest::mousePress(&window, Qt::LeftButton, {}, at);
    QTest::mouseMove(&window, at + QPoint(40, 40));
    QTest::mouseRelease(&window, Qt::LeftButton, {}, at + QPoint(40, 40));
    EXPECT_EQ(window.position(), before);
}

// Off X11 every window is composed: the corners stay transparent and round, nothing is cut.
TEST(WidgetViews, CornersAreCutOnlyWhereNothingCanBeTransparent) {
    Rig rig(testkit::nextSnapshot(), options(Family::small));
    QQuickWindow &window = rig.show();
    WindowShaper *shaper = shapeWidgetWindow(window, contentMargin + 4);
    EXPECT_FALSE(shaper->shaped());
    EXPECT_TRUE(window.mask().isEmpty());
    EXPECT_FALSE(window.property("squareCorners").toBool());
    EXPECT_EQ(rig.find("widgetFrame")->property("radius").toInt(), cornerRadius);
    // Sets by hand what a window without transparency would need, to show that the frame's radius
    // follows the property and drops to 0.
    window.setProperty("squareCorners", true);
    EXPECT_EQ(rig.find("widgetFrame")->property("radius").toInt(), 0);

    // The shape it is cut to where it must be: the rounded rectangle, corners out.
    const QRegion shape = roundedShape(QRect(0, 0, 170, 170), 20);
    // The corner arc has radius 20 around (20, 20). Point (3, 3) lies about 24 away from that
    // centre and is cut off, while (8, 8) lies about 17 away and stays.
    EXPECT_FALSE(shape.contains(QPoint(0, 0)));
    EXPECT_FALSE(shape.contains(QPoint(3, 3)));
    EXPECT_FALSE(shape.contains(QPoint(169, 169)));
    // The straight edges begin where the arcs end, so these border points belong to the shape, and
    // the bounding rectangle remains the full square.
    EXPECT_TRUE(shape.contains(QPoint(20, 0)));
    EXPECT_TRUE(shape.contains(QPoint(0, 20)));
    EXPECT_TRUE(shape.contains(QPoint(85, 85)));
    EXPECT_TRUE(shape.contains(QPoint(8, 8)));
    EXPECT_EQ(shape.boundingRect(), QRect(0, 0, 170, 170));
}

TEST(WidgetViews, MediumListsThreeComingMeetingsOrSaysNothingElse) {
    // Repeating two entries gives at least four upcoming meetings, more than the three rows the
    // medium family lists.
    WidgetSnapshot five = testkit::nextSnapshot();
    five.upcoming.push_back(five.upcoming[0]);
    five.upcoming.push_back(five.upcoming[1]);
    Rig rig(five, options(Family::medium));
    rig.show();
    EXPECT_EQ(rig.findAll("time").size(), 3u);
    EXPECT_FALSE(rig.shown("nothingElse"));
    // The first row links to the meeting's page; the second has no page and opens home instead.
    rig.click(rig.findAll("time")[0]);
    // Opened links pile up over the test, so only the latest is compared.
    EXPECT_EQ(rig.effects.opened.back(), five.upcoming[0].openURL);
    rig.click(rig.findAll("time")[1]);
    EXPECT_EQ(rig.effects.opened.back(), QUrl(WidgetSnapshot::homeURL()));

    WidgetSnapshot none = testkit::nextSnapshot();
    // The next meeting stays and only the list after it is emptied, which is the case the "nothing
    // else" line exists for.
    none.upcoming.clear();
    Rig empty(none, options(Family::medium));
    empty.show();
    EXPECT_TRUE(empty.shown("nothingElse"));
    EXPECT_EQ(empty.text("nothingElse"), u"Nothing else today."_qs);
    EXPECT_TRUE(empty.findAll("time").empty());
}

TEST(WidgetViews, LargeSectionsAndWeek) {
    Rig rig(testkit::nextSnapshot(), options(Family::large));
    rig.show();
    EXPECT_EQ(rig.findAll("time").size(), 2u);
    EXPECT_EQ(rig.findAll("badge").size(), 1u);
    EXPECT_TRUE(rig.shown("weekRow"));
    // One disc for each day of the week row.
    EXPECT_EQ(rig.findAll("disc").size(), 7u);
    EXPECT_TRUE(rig.findAll("ring").empty());
    // Only the visible ones are counted: three of the seven days show a number.
    EXPECT_EQ(rig.findAll("count").size(), 3u);

    Rig nothing(testkit::nothingSnapshot(), options(Family::large));
    nothing.show();
    // With no meeting ahead the coming section disappears, and three badges are visible instead of
    // one.
    EXPECT_FALSE(nothing.shown("comingUp"));
    EXPECT_EQ(nothing.findAll("badge").size(), 3u);

    // Accented rendering draws rings in place of discs, never both, and tells days apart by
    // opacity.
    Rig accented(testkit::nextSnapshot(), options(Family::large, Rendering::accented));
    accented.show();
    const auto rings = accented.findAll("ring");
    ASSERT_EQ(rings.size(), 7u);
    EXPECT_TRUE(accented.findAll("disc").empty());
    // The rings come back in tree order, so an index picks a position in the week.
    EXPECT_EQ(rings[0]->property("opacity").toDouble(), 1.0);
    EXPECT_EQ(rings[5]->property("opacity").toDouble(), 0.3);
}

TEST(WidgetViews, LongTextsShrinkToSevenTenthsThenTruncate) {
    WidgetSnapshot french = testkit::nextSnapshot("fr");
    // 14 March 2026 is a Saturday, three days after the sample day. At that distance the label is
    // a weekday name, here in French.
    french.next->start = testkit::parisTime(2026, 3, 14, 11, 0);
    Rig rig(french, options(Family::small));
    rig.show();
    QQuickItem *when = rig.find("when");
    ASSERT_TRUE(when);
    EXPECT_EQ(when->property("text").toString(), u"samedi"_qs);
    EXPECT_EQ(when->property("factor").toDouble(), 1.0);
    // A text a little too wide shrinks just enough; a much wider one stops at 0.7 and truncates.
    when->setProperty("text", u"mercredi soir"_qs);
    QCoreApplication::processEvents();
    const double factor = when->property("factor").toDouble();
    // The factor is the available width over the natural width, with a floor of 0.7. A text of 125
    // in a space of 100 gets 0.8 and fits; one of 200 would need 0.5, so it stops at 0.7 and is
    // cut.
    EXPECT_NEAR(factor, when->width() / when->property("natural").toDouble(), 1e-9);
    EXPECT_LT(factor, 1.0);
    EXPECT_GE(factor, 0.7);
    EXPECT_FALSE(when->property("truncated").toBool());
    when->setProperty("text", u"mercredi mercredi mercredi mercredi"_qs);
    QCoreApplication::processEvents();
    EXPECT_DOUBLE_EQ(when->property("factor").toDouble(), 0.7);
    EXPECT_TRUE(when->property("truncated").toBool());
}

TEST(WidgetViews, GalleryShowsTheEntryNameAndDescription) {
    HostOptions gallery = options(Family::small);
    gallery.gallery = true;
    // No snapshot is stored, yet the gallery shows a sample meeting instead of the set-up state.
    Rig rig(std::nullopt, gallery);
    QQuickWindow &window = rig.show();
    // Unlike the widget itself, the gallery is an ordinary window with a frame.
    EXPECT_FALSE(window.flags().testFlag(Qt::FramelessWindowHint));
    EXPECT_EQ(rig.text("displayName"), u"Kalto Recorder"_qs);
    EXPECT_EQ(rig.text("description"), u"Your next call, recording in one click, and this week's calls."_qs);
    EXPECT_EQ(rig.text("title"), u"Spring maintenance plan"_qs); // the sample
}

TEST(WidgetHost, FollowsTheTimelineMinuteByMinute) {
    Rig rig(testkit::nextSnapshot(), options(Family::small));
    EXPECT_EQ(rig.effects.reads, 1);
    // The whole timeline is computed from a single read. Its first entry carries the exact start
    // time, and the following ones fall on full minutes.
    EXPECT_EQ(rig.host->timeline().entries.size(), 90u);
    EXPECT_EQ(rig.host->entry().date, sampleNow());
    EXPECT_EQ(rig.host->model().now.big, u"20 min"_qs);
    // 10:08:00 is the next entry: the countdown moves on without reading the file.
    rig.now = testkit::parisTime(2026, 3, 11, 10, 8, 0);
    // Called directly in place of waiting for a timer. It selects the latest entry that is not
    // after the clock.
    rig.host->showCurrent();
    EXPECT_EQ(rig.host->entry().date, rig.now);
    EXPECT_EQ(rig.host->model().now.big, u"20 min"_qs); // 19 min 42 s, rounded up
    rig.now = testkit::parisTime(2026, 3, 11, 10, 27, 30);
    rig.host->showCurrent();
    // At 10:27:30 the entry of 10:27:00 is still the current one.
    EXPECT_EQ(rig.host->entry().date, testkit::parisTime(2026, 3, 11, 10, 27, 0));
    // The text is computed for the entry's date, not for the clock. The meeting starts at
    // 10:27:42, which is 42 seconds after 10:27:00, although only 12 seconds remain at 10:27:30.
    EXPECT_EQ(rig.host->model().now.big, u"42 s"_qs);
    rig.now = testkit::parisTime(2026, 3, 11, 10, 28, 0);
    rig.host->showCurrent();
    EXPECT_EQ(rig.host->model().now.big, u"Now"_qs);
    // Moving through the entries never went back to the provider.
    EXPECT_EQ(rig.effects.reads, 1);
}

TEST(WidgetHost, ReloadReadsTheFileAgain) {
    Rig rig(testkit::nothingSnapshot(), options(Family::small));
    int signalled = 0;
    QObject::connect(rig.host.get(), &WidgetHost::reloaded, [&] { ++signalled; });
    EXPECT_EQ(rig.host->model().state, State::nothingNext);
    // Changing the stored value alone has no effect on the host; the reload below picks it up.
    rig.stored = testkit::recordingSnapshot();
    rig.host->reload();
    // One read from starting the host and one from the reload.
    EXPECT_EQ(rig.effects.reads, 2);
    EXPECT_EQ(signalled, 1);
    EXPECT_EQ(rig.host->model().state, State::recording);
    // A snapshot that has gone missing leads back to the set-up state rather than leaving the last
    // one on display.
    rig.stored.reset();
    rig.host->reload();
    EXPECT_EQ(rig.host->model().state, State::setUp);
}

TEST(WidgetHost, OpensOnlyWebLinksAndHome) {
    Rig rig(testkit::nextSnapshot(), options(Family::small));
    EXPECT_TRUE(rig.host->openLink(u"https://zoom.us/j/1"_qs));
    // Refused are a local file, the app's own scheme, a script and an https address without a
    // host. A refused link returns false and never reaches the open service.
    for (const char *refused :
         {"file:///etc/passwd", "kalto-recorder://home", "javascript:alert(1)", "", "https://"})
        EXPECT_FALSE(rig.host->openLink(QString::fromLatin1(refused))) << refused;
    // Home uses the very scheme that openLink() turns down, so it has to take its own path to the
    // service.
    rig.host->openHome();
    EXPECT_EQ(rig.effects.opened,
              (std::vector<QUrl>{QUrl(u"https://zoom.us/j/1"_qs), QUrl(u"kalto-recorder://home"_qs)}));
    rig.host->runIntent(u"recordNow"_qs);
    rig.host->runIntent(u"stopRecording"_qs);
    // Intents arrive from the views as names. An unknown one is dropped without running anything,
    // as the list below shows.
    rig.host->runIntent(u"somethingElse"_qs);
    // The extra parentheses keep the comma inside the braces from being read as a separator
    // between macro arguments.
    EXPECT_EQ(rig.effects.intents, (std::vector<Intent>{Intent::recordNow, Intent::stopRecording}));
}
