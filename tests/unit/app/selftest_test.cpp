// The command-line self-test on fakes: its arguments, its output lines, and the run driven step by
// step on a hand-advanced clock (the capture's calls and the printed lines in order).
#include "app/selftest/SelfTest.h"

#include "app/entry/SelfTestHook.h"

#include "core/service/SaveError.h"
#include "fakes/FakeScreen.h"
#include "fakes/engine/FakeCapture.h"
#include "fakes/engine/FakeClock.h"
#include "fakes/engine/Journal.h"
#include "unit/engine/EngineTestSupport.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

using namespace kalto;
using namespace kalto::fakes;
using selftest::Request;
using test::display;
using test::window;

namespace {

// The first call builds the one application object and later calls return it. QCoreApplication
// keeps references to argc and argv, so both are static. The object is never deleted, so it
// outlives all tests and no destructor runs at process exit.
QCoreApplication &coreApp() {
    static int argc = 1;
    static char name[] = "selftest-test";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    return *app;
}

// A window whose program X names by WM_CLASS.
ScreenWindow named(ScreenWindow w, QString wmClass, QString wmInstance = {}) {
    // The window comes in by value, so the caller's own stays as it was. Both names are
    // overwritten: leaving out wmInstance clears it.
    w.identity.wmClass = std::move(wmClass);
    w.identity.wmInstance = std::move(wmInstance);
    return w;
}

// ---- arguments

struct ParseCase {
    // Printed when the comparison fails, to tell which row of the table it was.
    const char *name;
    QStringList arguments;
    // Empty when the arguments ask for no self-test.
    std::optional<Request> expected;
};

// The three flags are positional: sound only, browser, switch. recording(9, file, false, true,
// true) is thus a browser target with picture that switches its aim on the way.
Request recording(double seconds, QString file, bool soundOnly = false, bool browser = false,
                  bool switchAim = false) {
    return Request{Request::Kind::record, seconds, std::move(file), soundOnly, browser, switchAim};
}

// The length must be a finite number from zero up, written with a point and nothing around it:
// "1e1" is 10, while "nan", "-1", " 6" and "6,5" give no request. A malformed request yields
// nullopt, not an error.
TEST(SelfTestArguments, AskForATestOnlyWhenComplete) {
    // Only the kind is set. The rows that expect it therefore also demand that seconds, file and
    // options keep their defaults, even if "--self-test 6 out.mp4" stands beside --list-windows.
    Request list;
    list.kind = Request::Kind::listWindows;
    const std::vector<ParseCase> cases = {
        {"nothing", {}, std::nullopt},
        {"other switches", {"--hidden", "kalto-recorder:open"}, std::nullopt},
        {"listing", {"--list-windows"}, list},
        {"listing wins over a test", {"--self-test", "6", "out.mp4", "--list-windows"}, list},
        {"relative file", {"--self-test", "6", "out.mp4"}, recording(6, "/srv/calls/out.mp4")},
        {"absolute file, options anywhere",
         {"--switch", "--self-test", "9.5", "/tmp/x.mp4", "--sound-only", "--browser"},
         recording(9.5, "/tmp/x.mp4", true, true, true)},
        {"zero seconds", {"--self-test", "0", "a.mp4"}, recording(0, "/srv/calls/a.mp4")},
        {"exponent", {"--self-test", "1e1", "a.mp4"}, recording(10, "/srv/calls/a.mp4")},
        {"the first --self-test counts",
         {"--self-test", "3", "a.mp4", "--self-test", "x", "b.mp4"},
         recording(3, "/srv/calls/a.mp4")},
        {"no file", {"--self-test", "6"}, std::nullopt},
        {"nothing after", {"--self-test"}, std::nullopt},
        {"not a number", {"--self-test", "six", "out.mp4"}, std::nullopt},
        {"negative", {"--self-test", "-1", "out.mp4"}, std::nullopt},
        {"not a number (nan)", {"--self-test", "nan", "out.mp4"}, std::nullopt},
        {"infinite", {"--self-test", "inf", "out.mp4"}, std::nullopt},
        {"too large for a double", {"--self-test", "1e400", "out.mp4"}, std::nullopt},
        {"blank around", {"--self-test", " 6", "out.mp4"}, std::nullopt},
        {"comma decimal", {"--self-test", "6,5", "out.mp4"}, std::nullopt},
        {"empty", {"--self-test", "", "out.mp4"}, std::nullopt},
        {"joined switch is no switch", {"--self-test=6", "out.mp4"}, std::nullopt},
    };
    // The second argument is the folder for relative names: "out.mp4" becomes
    // "/srv/calls/out.mp4", while "/tmp/x.mp4" stays as it is.
    for (const ParseCase &c : cases)
        EXPECT_EQ(selftest::parse(c.arguments, QStringLiteral("/srv/calls")), c.expected) << c.name;
}

// An empty result means that no self-test ran and there is no exit code to return. In the second
// list --list-windows stands in the program's place, so it is skipped and does not count as a
// switch.
TEST(SelfTestArguments, TheProgramStartsNormallyWithoutACompleteRequest) {
    coreApp();
    // The first argument is the program itself, whatever its name.
    for (const QStringList &arguments :
         {QStringList{QStringLiteral("kalto-recorder")}, QStringList{QStringLiteral("--list-windows")},
          QStringList{QStringLiteral("kalto-recorder"), QStringLiteral("--self-test"), QStringLiteral("six"),
                      QStringLiteral("out.mp4")},
          QStringList{QStringLiteral("kalto-recorder"), QStringLiteral("--self-test"), QStringLiteral("6")}})
        EXPECT_EQ(runSelfTestIfAsked(arguments), std::nullopt) << arguments.join(u' ').toStdString();
}

// ---- lines

TEST(SelfTestLines, ListingAndTargetLines) {
    // The fractions show that sizes are cut, not rounded: 1280.9 becomes 1280. The position 10, 20
    // appears in neither line.
    const ScreenWindow chrome = named(window(7, QStringLiteral("com.google.Chrome"),
                                             QStringLiteral("Meet - abc-defg-hij"), 1280.9, 720.2, 10, 20),
                                      QStringLiteral("Google-chrome"));
    // The same window is named differently in the two lines: the listing takes the application id,
    // the target line takes the WM_CLASS.
    EXPECT_EQ(selftest::listingLine(chrome),
              QStringLiteral("com.google.Chrome\t1280\u00D7720\tMeet - abc-defg-hij"));
    EXPECT_EQ(selftest::targetLine(chrome), QStringLiteral("window: Google-chrome 1280\u00D7720"));

    // Unknown program: "?"; a title's tab and line break stay inside the one line and column.
    const ScreenWindow odd = window(8, QString(), QStringLiteral("a\tb\nc"), 640, 480);
    EXPECT_EQ(selftest::listingLine(odd), QStringLiteral("?\t640\u00D7480\ta b c"));
    EXPECT_EQ(selftest::targetLine(odd), QStringLiteral("window: ? 640\u00D7480"));
    // Without a class, the instance names the program.
    const ScreenWindow instanceOnly =
        named(window(9, QString(), QStringLiteral("x"), 320, 200), {}, QStringLiteral("kalto-test"));
    EXPECT_EQ(selftest::targetLine(instanceOnly), QStringLiteral("window: kalto-test 320\u00D7200"));
}

// Each number gets the fewest digits that read back as the same double, and at least one decimal:
// 10.0 stays "10.0", 9.98 stays "9.98" and a third needs sixteen digits. The turns' times follow
// the same rule.
TEST(SelfTestLines, ResultInTheShortestDecimal) {
    EXPECT_EQ(selftest::resultLine(CaptureResult{10.0, {}}), QStringLiteral("recorded 10.0s, turns: []"));
    EXPECT_EQ(selftest::resultLine(CaptureResult{9.98, {}}), QStringLiteral("recorded 9.98s, turns: []"));
    EXPECT_EQ(selftest::resultLine(
                  CaptureResult{1.0 / 3, {Turn{0.5, 2.75, Side::host}, Turn{3.0, 6.1, Side::guests}}}),
              QStringLiteral("recorded 0.3333333333333333s, turns: [Turn(from: 0.5, to: 2.75, who: host), "
                             "Turn(from: 3.0, to: 6.1, who: guests)]"));
}

// Unlike the result line, the file line rounds to one decimal: 9.96 becomes 10.0 and 6.04 becomes
// 6.0. The word "tracks" does not change for one track, and a file without information prints as
// zeros.
TEST(SelfTestLines, FileLineAndFailures) {
    MovieInfo info;
    info.duration = 9.96;
    info.tracks = {MovieTrack{}, MovieTrack{}};
    EXPECT_EQ(selftest::fileLine(info), QStringLiteral("file: 10.0 s, 2 tracks"));
    info.duration = 6.04;
    info.tracks.pop_back();
    EXPECT_EQ(selftest::fileLine(info), QStringLiteral("file: 6.0 s, 1 tracks"));
    EXPECT_EQ(selftest::fileLine(std::nullopt), QStringLiteral("file: 0.0 s, 0 tracks"));

    // The text depends on the type of the exception: a SaveFailure gives the name of its error, a
    // CaptureError its own message, and Cancelled the fixed word "interrupted".
    EXPECT_EQ(selftest::failureLine(std::make_exception_ptr(SaveFailure(SaveError::failed))),
              QStringLiteral("self-test failed: failed"));
    EXPECT_EQ(selftest::failureLine(std::make_exception_ptr(
                  CaptureError(QStringLiteral("the sound server cannot be reached")))),
              QStringLiteral("self-test failed: the sound server cannot be reached"));
    EXPECT_EQ(selftest::failureLine(std::make_exception_ptr(Cancelled())),
              QStringLiteral("self-test failed: interrupted"));
}

// ---- the run

class SelfTestRun : public ::testing::Test {
  protected:
    // Display 1 sits at the origin and display 2 begins at its right edge, x = 1920. Tests change
    // the fakes after this, which works because the parts share them with the fixture.
    void SetUp() override {
        coreApp();
        ScreenContent content;
        content.displays = {display(1, 0, 0, 1920, 1080), display(2, 1920, 0, 1280, 1024)};
        screen->screen = content;
        parts.windows = windows;
        parts.screen = screen;
        parts.targeting = targeting;
        parts.captures = captures;
        parts.clock = clock;
        parts.files = files;
        // Printed lines go into the same journal as the fakes' calls, so one list comparison also
        // checks their order against each other.
        parts.print = [this](const QString &line) { journal.add(QStringLiteral("print: ") + line); };
        MovieInfo info;
        info.duration = 6.04;
        info.tracks = {MovieTrack{}};
        // The only path the fake can read back. Its 6.04 s is independent of the length a test
        // asks for, so a 9 s run also prints "file: 6.0 s, 1 tracks".
        files->movies.insert(QStringLiteral("/rec/out.mp4"), info);
    }
    // A test can stop early with its run still suspended. Waits and captures are let go first,
    // then the event loop handles what that set off, while the journal and the fakes still exist.
    void TearDown() override {
        clock->cancelAll();
        captures->releaseAll();
        QCoreApplication::processEvents();
    }

    // Starts the test; it runs up to its first wait.
    void start(Request request) { running = run(selftest::record(std::move(request), parts), &code); }
    // The code is written only after the awaited task returns, so an empty code means that the run
    // is still going. The task is taken by value to live in this coroutine's own frame, not in
    // that of start(), which returns at the first wait.
    static QCoro::Task<void> run(QCoro::Task<int> task, std::optional<int> *code) {
        *code = co_await std::move(task);
    }

    // The window the browser targeting finds.
    void windowTarget() {
        // The id 7 is what the journal shows in "begin window 7" and "aim window 7". The target
        // line takes its name from the class "Chromium", not from the application id.
        targeting->choice = TargetChoice{
            CaptureTarget::window(named(window(7, QStringLiteral("org.chromium.Chromium"),
                                               QStringLiteral("Meet - abc-defg-hij - Chromium"), 1280, 720),
                                        QStringLiteral("Chromium"))),
            OwnApp{4242, {99}}};
    }

    // Must stay above the fakes: members are initialised in order of declaration, and several
    // fakes are constructed with it.
    Journal journal;
    std::shared_ptr<FakeScreenContent> windows = std::make_shared<FakeScreenContent>();
    std::shared_ptr<FakeScreenAccess> screen = std::make_shared<FakeScreenAccess>(journal);
    std::shared_ptr<FakeTargeting> targeting = std::make_shared<FakeTargeting>(journal);
    std::shared_ptr<FakeCaptures> captures = std::make_shared<FakeCaptures>(journal);
    std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
    std::shared_ptr<FakeMovieReader> files = std::make_shared<FakeMovieReader>();
    selftest::Parts parts;
    // Not cleared by start(): a test that runs twice and checks for an unfinished run has to reset
    // it in between.
    std::optional<int> code;
    // Keeps the started coroutine. The next start() replaces it, which the tests do only once the
    // earlier run has set its code. As the last member it is destroyed before the fakes.
    std::optional<QCoro::Task<void>> running;
};

// Window 2 is dropped for its empty title. Window 3 has no application id but does have a title,
// so it stays and is listed as "?".
TEST_F(SelfTestRun, ListsTheOnScreenWindowsWithATitle) {
    ScreenContent content;
    content.windows = {window(1, test::zoomId, QStringLiteral("Zoom Meeting"), 1280, 720),
                       window(2, test::zoomId, QString(), 400, 300),
                       window(3, QString(), QStringLiteral("Terminal"), 800, 600, 5, 5)};
    windows->reply.content = content;
    EXPECT_EQ(QCoro::waitFor(selftest::listWindows(parts)), 0);
    // The on-screen filter is checked by the flag the fake received, the title filter by the lines
    // below.
    EXPECT_EQ(windows->lastOnScreenOnly, true);
    EXPECT_EQ(journal.entries(),
              (QStringList{QStringLiteral("print: us.zoom.xos\t1280\u00D7720\tZoom Meeting"),
                           QStringLiteral("print: ?\t800\u00D7600\tTerminal")}));
}

TEST_F(SelfTestRun, AListingWithoutTheScreenPrintsNothing) {
    // For the listing a refused screen is no failure: the exit code stays 0 and there is no
    // failure line either.
    windows->refuse(ScreenRefusal::noConnection);
    EXPECT_EQ(QCoro::waitFor(selftest::listWindows(parts)), 0);
    EXPECT_TRUE(journal.entries().isEmpty());
}

TEST_F(SelfTestRun, SoundOnlyManualRecordingFilmsTheDisplayForTheWholeLength) {
    // The printed length is the one the capture reports, here 6.02, and not the 6 s that were
    // asked for.
    captures->result = CaptureResult{6.02, {Turn{0.5, 2.5, Side::host}}};
    // The flag set here is sound only, hence "sound" in the first entry. Without the browser flag
    // the targeting is asked for "other".
    start(recording(6, QStringLiteral("/rec/out.mp4"), true));
    // A display target prints no line.
    EXPECT_EQ(journal.entries(), (QStringList{QStringLiteral("capture: make /rec/out.mp4 sound"),
                                              QStringLiteral("targeting: target other"),
                                              QStringLiteral("capture: begin screen 1")}));
    ASSERT_EQ(captures->made.size(), 1u);
    EXPECT_EQ(captures->made[0]->excluded(), (OwnApp{4242, {}}));
    journal.clear();
    // Just short of 6 s nothing may have happened yet; the last hundredth completes the wait.
    clock->advance(5.99);
    EXPECT_TRUE(journal.entries().isEmpty());
    EXPECT_FALSE(code);
    clock->advance(0.01);
    EXPECT_EQ(
        journal.entries(),
        (QStringList{QStringLiteral("capture: end"),
                     QStringLiteral("print: recorded 6.02s, turns: [Turn(from: 0.5, to: 2.5, who: host)]"),
                     QStringLiteral("print: file: 6.0 s, 1 tracks")}));
    EXPECT_EQ(code, 0);
}

// The 9 s fall into three equal parts: the window until 3 s, the first display until 6 s, then the
// window again until the end.
TEST_F(SelfTestRun, SwitchMovesAWindowCaptureToTheFirstDisplayAndBack) {
    windowTarget();
    start(recording(9, QStringLiteral("/rec/out.mp4"), false, true, true));
    // The screen is read before the capture begins and once more after it, but only then does the
    // wait start. The sound-only run on a display reads it neither time.
    EXPECT_EQ(journal.entries(), (QStringList{QStringLiteral("capture: make /rec/out.mp4 video"),
                                              QStringLiteral("targeting: target meet"),
                                              QStringLiteral("print: window: Chromium 1280\u00D7720"),
                                              QStringLiteral("screen: content on screen"),
                                              QStringLiteral("capture: begin window 7"),
                                              QStringLiteral("screen: content on screen")}));
    ASSERT_EQ(captures->made.size(), 1u);
    // The capture gets both displays of the fixture, although only the first is ever aimed at.
    EXPECT_EQ(captures->made[0]->displays().size(), 2);
    journal.clear();
    clock->advance(2.9);
    EXPECT_TRUE(journal.entries().isEmpty());
    clock->advance(0.1); // S/3
    EXPECT_EQ(journal.entries(), (QStringList{QStringLiteral("capture: aim screen 1"),
                                              QStringLiteral("print: switched to the screen")}));
    journal.clear();
    clock->advance(3.0);
    EXPECT_EQ(journal.entries(),
              (QStringList{QStringLiteral("capture: aim window 7"), QStringLiteral("print: switched back")}));
    journal.clear();
    clock->advance(2.9);
    EXPECT_TRUE(journal.entries().isEmpty());
    clock->advance(0.1);
    // The test sets no result, so 12.0 s is what the fake capture reports by itself; it has
    // nothing to do with the 9 s on the clock.
    EXPECT_EQ(journal.entries(),
              (QStringList{QStringLiteral("capture: end"), QStringLiteral("print: recorded 12.0s, turns: []"),
                           QStringLiteral("print: file: 6.0 s, 1 tracks")}));
    EXPECT_EQ(code, 0);
}

TEST_F(SelfTestRun, SwitchNeedsAWindowTargetAndADisplay) {
    struct Case {
        const char *name;
        bool windowTarget;
        bool displays;
    };
    // The order of the cases matters. The window target and the emptied display list are not
    // undone between rounds, so the case that needs the fake's own display target has to come
    // first.
    for (const Case c : {Case{"display target", false, true}, Case{"no display to switch to", true, false}}) {
        SCOPED_TRACE(c.name);
        journal.clear();
        // The first round leaves 0 here, which would make the check for an unfinished run fail in
        // the second.
        code.reset();
        if (c.windowTarget)
            windowTarget();
        if (!c.displays)
            screen->screen->displays.clear();
        start(recording(9, QStringLiteral("/rec/out.mp4"), false, false, true));
        // At 8.9 s both switching points, 3 s and 6 s, have passed, so a switch would already be
        // in the journal. The capture still has to run its full length.
        clock->advance(8.9);
        EXPECT_TRUE(journal.with(QStringLiteral("capture: aim")).isEmpty());
        EXPECT_FALSE(code);
        clock->advance(0.1);
        // The journal's with() returns the matching entries without the prefix, so "capture: end"
        // reads "end" here.
        EXPECT_EQ(journal.with(QStringLiteral("capture: ")).last(), QStringLiteral("end"));
        EXPECT_EQ(code, 0);
    }
}

TEST_F(SelfTestRun, FailuresPrintTheFailureLineAndExitWithOne) {
    // Targeting fails: nothing begins.
    targeting->error = SaveError::failed;
    // The failure comes before the first wait, so the code is there when start() returns, without
    // the clock being advanced.
    start(recording(6, QStringLiteral("/rec/out.mp4")));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(journal.with(QStringLiteral("print: ")),
              QStringList{QStringLiteral("self-test failed: failed")});
    EXPECT_TRUE(journal.with(QStringLiteral("capture: begin")).isEmpty());

    // The capture cannot begin: it is not ended.
    journal.clear();
    // Otherwise the targeting would fail again and the run would never reach the capture's begin.
    targeting->error.reset();
    captures->beginError = CaptureError(QStringLiteral("no default output"));
    start(recording(6, QStringLiteral("/rec/out.mp4")));
    EXPECT_EQ(code, 1);
    EXPECT_EQ(journal.with(QStringLiteral("print: ")),
              QStringList{QStringLiteral("self-test failed: no default output")});
    EXPECT_TRUE(journal.with(QStringLiteral("capture: end")).isEmpty());
}

// The recording is 2 s into its 6 s wait when it is interrupted. The interruption takes the
// failure path: one line, exit code 1, and neither a result line nor a file line.
TEST_F(SelfTestRun, AnInterruptedWaitFailsWithoutEndingTheCapture) {
    start(recording(6, QStringLiteral("/rec/out.mp4")));
    clock->advance(2);
    parts.interrupt.cancel();
    // Lets a run that is resumed through the event loop get to its end before the code is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(code, 1);
    EXPECT_EQ(journal.with(QStringLiteral("print: ")),
              QStringList{QStringLiteral("self-test failed: interrupted")});
    EXPECT_TRUE(journal.with(QStringLiteral("capture: end")).isEmpty());
}

TEST_F(SelfTestRun, AFileThatCannotBeReadBackIsAFailedTest) {
    // This path is not among the fake's movies, so reading it back gives nothing. Both lines are
    // still printed, the second with zeros, and only the exit code tells that the test failed.
    start(recording(1.5, QStringLiteral("/rec/elsewhere.mp4")));
    clock->advance(1.5);
    EXPECT_EQ(
        journal.with(QStringLiteral("print: ")),
        (QStringList{QStringLiteral("recorded 12.0s, turns: []"), QStringLiteral("file: 0.0 s, 0 tracks")}));
    EXPECT_EQ(code, 1);
}

} // namespace
