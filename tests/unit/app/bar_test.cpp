/*
 * Checks the bar in two layers: the functions that turn a phase into content, a position and a
 * shape, and the RecordingBar window that shows the result. The fixture replaces what the bar
 * depends on: settings in memory, a clock the test sets by hand, and a handler that writes each
 * action down as text. A phase enters through show or follow, its content is read back or found in
 * the view's items, and presses come out in the list of performed actions. Qt's warnings are
 * collected meanwhile, so that a view that loads with complaints fails.
 */
#include "app/bar/BarContent.h"
#include "app/bar/RecordingBar.h"
#include "app/style/LanguageTables.h"
#include "engine/system/Settings.h"
#include "engine/text/Language.h"
#include "unit/app/AppTestSupport.h"

#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickItemGrabResult>
#include <QScreen>
#include <QTest>
#include <QtMath>

#include <gtest/gtest.h>

using namespace kalto;

namespace {

// A fixed moment, so that the clock texts come out the same on every run.
const Date start = Date::fromSeconds(1700000000.0);
const Call someCall{CallApp::other, std::nullopt, false, AudioOwner::browser()};

// Outside the fixture because a Qt message handler is a plain function and cannot capture the test
// object; SetUp empties it for each test.
QStringList warnings;
// Keeps everything above debug and info. The messages are not passed on to the previous handler,
// so they show up only where a test prints the list.
void collectWarnings(QtMsgType type, const QMessageLogContext &, const QString &message) {
    if (type != QtDebugMsg && type != QtInfoMsg)
        warnings.append(message);
}

// The item as drawn, with its transparent parts kept (a window grab on the offscreen platform has no
// alpha: the screen's format is opaque).
QImage grabWithAlpha(QQuickItem *item) {
    if (!item)
        return {};
    // The grab is asynchronous: the call only asks for it, and the picture exists once ready is
    // emitted. The result has to be held until then.
    const QSharedPointer<QQuickItemGrabResult> result = item->grabToImage();
    if (!result)
        return {};
    bool ready = false;
    QObject::connect(result.data(), &QQuickItemGrabResult::ready, [&ready] { ready = true; });
    // Waiting this way keeps the event loop running, which the drawing and the signal need. A
    // timeout gives a null image, which the caller must check for.
    if (!QTest::qWaitFor([&ready] { return ready; }, testkit::patienceMs))
        return {};
    return result->image();
}

// Holds one bar with its engine for each test. The settings are declared first and so are
// destroyed last, after the engine and the bar that may read them.
class BarTest : public ::testing::Test {
  protected:
    void SetUp() override {
        testkit::guiApp();
        Settings::setApp(&settings);
        settings.setLanguage("en");
        warnings.clear();
        // Installed before the engine is made, so that warnings from preparing it count too.
        previous = qInstallMessageHandler(collectWarnings);
        engine = std::make_unique<QQmlEngine>();
        prepareEngine(*engine);
        // The clock is read through the fixture at each call: a test moves the time by assigning
        // `now`.
        bar = std::make_unique<RecordingBar>(
            *engine, [this] { return now; },
            [this](BarAction action, const QString &argument) {
                // The space is added only with an argument: "open m-7", but plain "notNow".
                performed.append(barActionName(action) + (argument.isEmpty() ? QString() : " " + argument));
            });
    }
    // The bar goes before the engine its view runs in. The app's settings pointer is cleared
    // before the fixture's own settings object is destroyed.
    void TearDown() override {
        bar.reset();
        engine.reset();
        qInstallMessageHandler(previous);
        Settings::setApp(nullptr);
    }
    // Searches the window's QObject children by objectName. Null until a first show has made the
    // window, so callers assert the result.
    QQuickItem *find(const char *name) const {
        return bar->window() ? bar->window()->findChild<QQuickItem *>(name) : nullptr;
    }

    MemorySettings settings;
    QtMessageHandler previous = nullptr;
    std::unique_ptr<QQmlEngine> engine;
    std::unique_ptr<RecordingBar> bar;
    Date now = start;
    QStringList performed;
};

// One row of the table below: a phase and the content expected for it.
struct ButtonsCase {
    Phase phase;
    BarLeading leading;
    QString text;
    std::vector<BarButton> buttons;
    bool close;
};

TEST_F(BarTest, ContentFollowsEveryPhase) {
    // The recording began 723 seconds before `start`, and 723 = 12 * 60 + 3 gives "12:03". An
    // action's argument is what its handler needs: the meeting's id for open, the reason for the
    // stop.
    const std::vector<ButtonsCase> cases = {
        {Phase::asking(someCall),
         BarLeading::ring,
         "Record this call",
         {{"record", "primary", BarAction::recordNow, {}}, {"notNow", "plain", BarAction::notNow, {}}},
         false},
        {Phase::recording(start.addingSeconds(-723)),
         BarLeading::dot,
         "12:03",
         {{"stopAndSave", "primary", BarAction::stopAndSave, "Stop and save"}},
         false},
        {Phase::saving(0.25), BarLeading::progress, Language::text("saving"), {}, false},
        {Phase::saved("m-1", 600),
         BarLeading::successBadge,
         Language::text("savedInKalto"),
         {{"openMeeting", "primary", BarAction::open, "m-1"}},
         true},
        {Phase::failed("r-9", SaveError::signIn),
         BarLeading::warningBadge,
         Language::text("error.signIn"),
         {{"connectShort", "primary", BarAction::connect, {}}},
         true},
        {Phase::idle(), BarLeading::none, "", {}, false},
    };
    for (const ButtonsCase &c : cases) {
        SCOPED_TRACE(c.phase.text().toStdString());
        const BarContent content = barContent(c.phase, start);
        EXPECT_EQ(content.leading, c.leading);
        EXPECT_EQ(content.text, c.text);
        EXPECT_EQ(content.buttons, c.buttons);
        EXPECT_EQ(content.closeButton, c.close);
        // Idle is the one phase without a bar; its row in the table is therefore empty.
        EXPECT_EQ(barVisible(c.phase), !c.phase.is<Phase::Idle>());
    }
    // Traits that the table has no column for, each checked on a phase that sets it.
    EXPECT_TRUE(barContent(Phase::recording(start), start).monospaced);
    EXPECT_TRUE(barContent(Phase::saving(0), start).trailingPadding);
    EXPECT_DOUBLE_EQ(barContent(Phase::saving(0.25), start).fraction, 0.25);
    EXPECT_TRUE(barContent(Phase::failed("r", SaveError::offline), start).wraps);
}

TEST_F(BarTest, ShortRecordingNoteBelowSixtySeconds) {
    // Seconds are cut, not rounded: 59.9 reads 00:59, where rounding would announce a full minute.
    // At exactly 60 the note is gone.
    EXPECT_EQ(barContent(Phase::saved("m", 59.9), start).note, "Only 00:59 recorded");
    EXPECT_EQ(barContent(Phase::saved("m", 60), start).note, "");
    EXPECT_EQ(barContent(Phase::saved("m", 0), start).note, "Only 00:00 recorded");
    // The content is built anew at each call in the app's current language, so no bar or view has
    // to be told.
    settings.setLanguage("fr");
    EXPECT_EQ(barContent(Phase::saved("m", 59.9), start).note,
              Language::format("onlyRecorded %@", {QStringLiteral("00:59")}, "fr"));
    EXPECT_EQ(barContent(Phase::asking(someCall), start).text, Language::text("recordThisCall", "fr"));
}

TEST_F(BarTest, FailedMessageAndActionByErrorCase) {
    const std::vector<std::pair<SaveError, QString>> errors = {{SaveError::signIn, "signIn"},
                                                               {SaveError::appNeedsUpdate, "appNeedsUpdate"},
                                                               {SaveError::noCredits, "noCredits"},
                                                               {SaveError::tooLong, "tooLong"},
                                                               {SaveError::tooBig, "tooBig"},
                                                               {SaveError::offline, "offline"},
                                                               {SaveError::notUploaded, "notUploaded"},
                                                               {SaveError::notOnTeam, "notOnTeam"},
                                                               {SaveError::failed, "failed"}};
    for (const auto &[error, name] : errors) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(errorKey(error), "error." + name);
        const BarContent content = barContent(Phase::failed("r-1", error), start);
        // Every case has its own text in both tables.
        EXPECT_NE(content.text, "error." + name);
        // The key itself coming back is taken as the sign of a text missing from the table.
        EXPECT_NE(Language::text("error." + name, "fr"), "error." + name);
        ASSERT_EQ(content.buttons.size(), 1u);
        // Signing in is the one error whose button does not retry: it connects and carries no
        // recording id. The others hand "r-1" back, so that the right recording is sent again.
        if (error == SaveError::signIn)
            EXPECT_EQ(content.buttons[0], (BarButton{"connectShort", "primary", BarAction::connect, {}}));
        else
            EXPECT_EQ(content.buttons[0], (BarButton{"tryAgain", "primary", BarAction::retry, "r-1"}));
    }
}

// x is half the width left over: (1920 - 400) / 2 = 760, while (1280 - 301) / 2 = 489.5 is cut to
// 489. The capsule starts 22 inside the window, so a window at 27 - 14 = 13 puts it at 35, which
// is 8 below the panel.
TEST_F(BarTest, PlacementIsTopCentreInScreenCoordinates) {
    // A top panel of 27: the window's top edge is 14 above the available area, the capsule 8 below it.
    EXPECT_EQ(barPlacement(QRect(0, 27, 1920, 1053), QSize(400, 104)), QRect(760, 13, 400, 104));
    // A second screen to the right, with no panel.
    EXPECT_EQ(barPlacement(QRect(1920, 0, 1280, 1024), QSize(301, 104)), QRect(1920 + 489, -14, 301, 104));
    // A panel at the bottom moves nothing (y grows downward: only the area's top counts).
    EXPECT_EQ(barPlacement(QRect(0, 0, 1000, 700), QSize(200, 104)).topLeft(), QPoint(400, -14));
}

// Where nothing can be transparent the window is cut to the pill: the capsule inside the margins,
// round at both ends. Off X11 (here, offscreen) every window is composed and nothing is cut.
TEST_F(BarTest, CutToThePillOnlyWhereNothingCanBeTransparent) {
    const QRegion pill = barShape(QSize(300, 104));
    // The margins are 28 at each side, 22 above and 34 below: 300 - 56 = 244 wide and 104 - 56 =
    // 48 high.
    EXPECT_EQ(pill.boundingRect(), QRect(28, 22, 244, 48));
    EXPECT_TRUE(pill.contains(QPoint(150, 23))); // the top edge's middle
    EXPECT_TRUE(pill.contains(QPoint(29, 46)));  // the left end's middle
    EXPECT_TRUE(pill.contains(QPoint(270, 46))); // the right end's middle
    // The ends are half circles of radius 24. The left one is centred near (52, 46), so (30, 24)
    // is about 31 away and falls outside, though it lies in the bounding box.
    EXPECT_FALSE(pill.contains(QPoint(30, 24))); // the corners of its box
    EXPECT_FALSE(pill.contains(QPoint(269, 67)));
    EXPECT_FALSE(pill.contains(QPoint(10, 46))); // the margins, with the shadows
    EXPECT_FALSE(pill.contains(QPoint(150, 80)));

    bar->show(Phase::recording(start));
    ASSERT_TRUE(bar->window());
    EXPECT_TRUE(bar->window()->mask().isEmpty());
    EXPECT_FALSE(bar->window()->property("shaped").toBool());
    QQuickItem *box = find("capsuleBox");
    ASSERT_TRUE(box);
    EXPECT_FALSE(box->isVisible());
    // Cut, the pill's box is drawn opaque under the capsule, over the whole cut.
    bar->window()->setProperty("shaped", true);
    // The box follows the window's "shaped" property at once, without another show.
    EXPECT_TRUE(box->isVisible());
    // A smaller box would leave parts of the cut window with nothing opaque behind them.
    EXPECT_EQ(QRectF(box->x(), box->y(), box->width(), box->height()),
              QRectF(barShape(bar->window()->size()).boundingRect()));
}

TEST_F(BarTest, WindowFlagsNeverTakeFocus) {
    const Qt::WindowFlags flags = RecordingBar::windowFlags();
    EXPECT_TRUE(flags.testFlag(Qt::WindowDoesNotAcceptFocus));
    EXPECT_TRUE(flags.testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(flags.testFlag(Qt::WindowStaysOnTopHint));
    // The window type is a value spread over several bits, which Qt::Tool shares with other types;
    // it has to be masked out and compared whole.
    EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
    // Bypassing would take the window out of the window manager's hands altogether.
    EXPECT_FALSE(flags.testFlag(Qt::X11BypassWindowManagerHint));
}

TEST_F(BarTest, ViewLoadsForEveryPhaseWithoutWarnings) {
    // The two saved phases lie on either side of the 60 seconds below which the note shows, and
    // the two failed ones have different buttons. Neighbouring phases differ in content, so the
    // one window has to change its size between them.
    const std::vector<Phase> phases = {Phase::asking(someCall),
                                       Phase::recording(start.addingSeconds(-3599)),
                                       Phase::saving(0.5),
                                       Phase::saved("m", 30),
                                       Phase::saved("m", 90),
                                       Phase::failed("r", SaveError::signIn),
                                       Phase::failed("r", SaveError::notOnTeam)};
    // Counts on through both languages, so each picture gets a number of its own.
    int shot = 0;
    for (const QString language : {"en", "fr"}) {
        settings.setLanguage(language);
        LanguageTables::languageChanged(); // as the model's language change does
        for (const Phase &phase : phases) {
            SCOPED_TRACE((language + " " + phase.text()).toStdString());
            bar->show(phase);
            ASSERT_TRUE(bar->window());
            EXPECT_TRUE(bar->window()->isVisible());
            // The size it is shown at, before anything draws: the content's, not the last phase's.
            const QSize shownAt = bar->window()->size();
            EXPECT_EQ(bar->window()->flags(), RecordingBar::windowFlags());
            EXPECT_EQ(bar->window()->color(), QColor(Qt::transparent));
            QQuickItem *capsule = find("capsule");
            ASSERT_TRUE(capsule);
            EXPECT_EQ(capsule->height(), 48);
            EXPECT_EQ(capsule->x(), 28);
            EXPECT_EQ(capsule->y(), 22);
            // The window is the capsule and its margins.
            EXPECT_EQ(bar->window()->width(), qCeil(capsule->width()) + 56);
            // 48 with 22 above and 34 below makes 104, the height used in the placement and shape
            // tests.
            EXPECT_EQ(bar->window()->height(), 48 + 22 + 34);
            QQuickItem *close = find("close");
            ASSERT_TRUE(close);
            EXPECT_EQ(close->isVisible(), phase.is<Phase::Saved>() || phase.is<Phase::Failed>());
            QQuickItem *note = find("note");
            ASSERT_TRUE(note);
            // Of all these phases only the 30-second recording is short enough for the note.
            EXPECT_EQ(note->isVisible(), phase == Phase::saved("m", 30));
            // Waiting for the picture also lets the layout settle, so the size checks further down
            // see the final window.
            const QImage image = grabWithAlpha(find("barView"));
            ASSERT_FALSE(image.isNull());
            ASSERT_TRUE(image.hasAlphaChannel());
            // The picture holds the whole capsule: inside its right end it is opaque, and past it
            // only the faint shadow shows (a window still the previous phase's width cut it off).
            const qreal ratio = image.devicePixelRatio();
            // Items are measured in logical units and the image in pixels. The capsule's middle is
            // at 22 + 24 = 46, which is pixel 92 at a ratio of 2.
            const int middle = qRound((22 + 24) * ratio);
            const int capsuleEnd = qFloor((capsule->x() + capsule->width()) * ratio);
            // The right margin is 28; one unit less is asked for, to leave room for rounding.
            ASSERT_GE(image.width(), capsuleEnd + qFloor(27 * ratio));
            // Measured at mid-height, where the round end reaches furthest right; nearer the top
            // the same column would already be outside the pill.
            EXPECT_EQ(qAlpha(image.pixel(capsuleEnd - 4, middle)), 255);
            EXPECT_LT(qAlpha(image.pixel(capsuleEnd + 6, middle)), 128);
            EXPECT_LT(qAlpha(image.pixel(image.width() - 1, middle)), 128);
            // Once laid out, the window holds the whole row and is centred.
            QQuickItem *row = find("row");
            ASSERT_TRUE(row);
            // The capsule is the row plus 16 and 8 of padding, and the window adds 2 * 28 = 56 of
            // margins.
            EXPECT_EQ(bar->window()->width(), qCeil(row->width()) + 16 + 8 + 56);
            // Drawing must not have resized the window: it was already right when shown.
            EXPECT_EQ(bar->window()->size(), shownAt);
            const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
            EXPECT_EQ(bar->window()->geometry(), barPlacement(area, bar->window()->size()));
            EXPECT_FALSE(image.isNull());
            // scripts/screenshots names a folder to keep every phase for review by eye.
            const QString shots = qEnvironmentVariable("KALTO_SCREENSHOTS");
            if (!shots.isEmpty()) {
                const PhaseView view(phase);
                // The first arg call fills %1 and %2 together, and the number then takes %3. The
                // count is raised before use, so it starts at 1.
                const QString name = QString("bar-%1-%2-%3.png").arg(language, view.kind).arg(++shot);
                EXPECT_TRUE(image.save(shots + "/" + name));
            }
        }
    }
    // Checked once after both languages, so a warning from any of the views fails the test.
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join("\n").toStdString();
}

TEST_F(BarTest, PhasesReuseOneWindowPlaceItAgainAndHideOnIdle) {
    bar->show(Phase::recording(start));
    QQuickWindow *window = bar->window();
    ASSERT_TRUE(window);
    const QRect placed = window->geometry();
    const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
    EXPECT_EQ(placed, barPlacement(area, placed.size()));
    window->setPosition(5, 300); // dragged away
    now = start.addingSeconds(10);
    // A clock refresh changes the text only; it must not pull back a bar the user has moved.
    bar->refresh();
    EXPECT_EQ(window->position(), QPoint(5, 300));
    // A new phase through show does place the window again, even after a drag.
    bar->show(Phase::saving(0));
    EXPECT_EQ(bar->window(), window);
    EXPECT_EQ(window->geometry(), barPlacement(area, window->size()));
    // Progress without a notice: the content follows, the window stays where it is.
    window->setPosition(5, 300);
    bar->follow(Phase::saving(0.5));
    EXPECT_DOUBLE_EQ(bar->content().value("fraction").toDouble(), 0.5);
    EXPECT_EQ(window->position(), QPoint(5, 300));
    bar->show(Phase::saved("m-1", 120));
    EXPECT_EQ(bar->window(), window);
    EXPECT_TRUE(window->isVisible());
    bar->show(Phase::idle());
    // Idle hides the window but keeps it for the next phase.
    EXPECT_EQ(bar->window(), window);
    EXPECT_FALSE(window->isVisible());
    // Idle before any bar makes nothing.
    RecordingBar fresh(*engine, [] { return start; }, {});
    fresh.show(Phase::idle());
    EXPECT_FALSE(fresh.window());
}

TEST_F(BarTest, PlaceWithoutScreenOnlySizes) {
    bar->show(Phase::asking(someCall));
    QQuickWindow *window = bar->window();
    window->setPosition(40, 50);
    // Without a screen there is no area to centre in, so the position must stay as it was.
    bar->place(window, std::nullopt);
    EXPECT_EQ(window->position(), QPoint(40, 50));
}

TEST_F(BarTest, RecordingClockAdvancesWithTheModelClock) {
    bar->show(Phase::recording(start));
    EXPECT_EQ(bar->content().value("text").toString(), "00:00");
    // The bar's only clock is the fixture's, so assigning it is enough to let 65 seconds pass; the
    // refresh then reads 1 minute 5.
    now = start.addingSeconds(65);
    bar->refresh();
    EXPECT_EQ(bar->content().value("text").toString(), "01:05");
}

TEST_F(BarTest, ButtonsCallTheirActions) {
    bar->show(Phase::asking(someCall));
    bar->press(0);
    bar->press(1);
    bar->press(2); // no such button
    bar->close();  // no close button while asking
    bar->show(Phase::recording(start));
    bar->press(0);
    bar->show(Phase::saved("m-7", 30));
    bar->press(0);
    bar->close();
    bar->show(Phase::failed("r-3", SaveError::offline));
    bar->press(0);
    bar->show(Phase::failed("r-3", SaveError::signIn));
    bar->press(0);
    // Seven entries for nine calls: the press on a missing button and the close while asking leave
    // no trace. The same recording gives retry or connect depending on its error.
    EXPECT_EQ(performed, (QStringList{"recordNow", "notNow", "stopAndSave Stop and save", "open m-7",
                                      "notNow", "retry r-3", "connect"}));
}

TEST_F(BarTest, ClickingTheViewsButtonsReachesTheActions) {
    bar->show(Phase::saved("m-2", 10));
    QQuickWindow *window = bar->window();
    QQuickItem *close = find("close");
    ASSERT_TRUE(close);
    // The click needs window coordinates, so the button's centre is mapped from the item's own.
    // Unlike press and close, this passes through the view's mouse handling.
    const QPointF centre = close->mapToScene(QPointF(close->width() / 2, close->height() / 2));
    QTest::mouseClick(window, Qt::LeftButton, {}, centre.toPoint());
    EXPECT_EQ(performed, QStringList{"notNow"});
}

} // namespace
