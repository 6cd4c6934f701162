#include "EngineTestSupport.h"

#include "engine/calls/Targeting.h"
#include "engine/capture/ScreenAccess.h"
#include "engine/capture/ScreenCheck.h"
#include "engine/system/Settings.h"
#include "service/Settle.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace kalto;
using namespace kalto::test;
using standin::settle;

namespace {

// The display flagged true is listed second, so code that simply took the first one would pick id
// 1 and fail the test that expects id 2. Pid 99 and window 41 come back later as the app to leave
// out of the capture.
ScreenContent desktop() {
    ScreenContent c;
    c.windows = {window(3, QStringLiteral("us.zoom.xos"), QStringLiteral("Zoom Meeting"), 1280, 720)};
    c.displays = {display(1, 0, 0, 1920, 1080), display(2, 1920, 0, 1280, 1024, true)};
    c.ownPid = 99;
    c.ownWindows = {41};
    return c;
}

// Member order matters: the gate is built from the source and the settings, so both must be
// declared before it. The callback captures this, so a rig must stay where it was constructed.
struct GateRig {
    MemorySettings settings;
    std::shared_ptr<GatedScreenContent> source = std::make_shared<GatedScreenContent>();
    std::shared_ptr<ScreenAccess> screen = std::make_shared<ScreenAccess>(source, settings);
    int blockedCalls = 0;
    LogLines log;
    GateRig() {
        // Starts from true so that a later false is a visible change. It also counts as the first
        // of the two writes expected after a refusal.
        settings.setScreenChecked(true);
        screen->setOnBlocked([this] { ++blockedCalls; });
    }
};

} // namespace

TEST(ScreenGate, ARefusalClosesItOnce) {
    GateRig rig;
    rig.source->set(desktop());
    auto content = settle(rig.screen->content(true));
    ASSERT_TRUE(content.value && *content.value);
    EXPECT_EQ(rig.source->inner.lastOnScreenOnly, true);
    EXPECT_FALSE(rig.screen->blocked());

    // The first refusal closes the gate; the second pass and the explicit block() then meet a
    // closed gate. Three attempts must still give one callback, one log line and one write of
    // false.
    for (ScreenRefusal refusal : {ScreenRefusal::accessError, ScreenRefusal::noConnection}) {
        rig.source->inner.refuse(refusal);
        content = settle(rig.screen->content(false));
        EXPECT_FALSE(*content.value);
    }
    rig.screen->block();
    EXPECT_TRUE(rig.screen->blocked());
    EXPECT_EQ(rig.blockedCalls, 1);
    EXPECT_EQ(rig.log.lines, QStringList{QStringLiteral(
                                 "screen: the system refused it; nothing reads the screen until Allow")});
    EXPECT_FALSE(rig.settings.screenChecked());
    EXPECT_EQ(rig.settings.writes(Settings::screenCheckedKey()), 2); // the test's true, then one false

    // Closed: nothing is asked of the screen.
    rig.source->set(desktop());
    // The source can answer again here, so an empty result must come from the gate, and the
    // unchanged count shows that no request got through.
    const int asked = rig.source->requests();
    EXPECT_FALSE(*settle(rig.screen->content(true)).value);
    EXPECT_EQ(rig.source->requests(), asked);

    // Allow opens it again.
    rig.screen->reopen();
    EXPECT_TRUE(*settle(rig.screen->content(true)).value);
    EXPECT_EQ(rig.source->requests(), asked + 1);
}

TEST(ScreenGate, AListingWithoutRefusalKeepsItOpen) {
    GateRig rig;
    // The listing skips windows that vanish while it runs: what comes back is content, however thin.
    ScreenContent thin;
    thin.displays = {display(1, 0, 0, 800, 600)};
    rig.source->set(thin);
    EXPECT_TRUE(*settle(rig.screen->content(false)).value);
    // A reply with neither content nor a refusal gives nothing but closes nothing.
    rig.source->inner.reply = {};
    EXPECT_FALSE(*settle(rig.screen->content(false)).value);
    EXPECT_FALSE(rig.screen->blocked());
    EXPECT_EQ(rig.blockedCalls, 0);
    EXPECT_TRUE(rig.log.lines.isEmpty());
}

TEST(ScreenGate, BuildKeyCarriesTheVersion) {
    // The version is part of the key, so a result stored under one version is not found under
    // another.
    EXPECT_EQ(ScreenAccess::buildKey(), Settings::screenCheckedKey());
    EXPECT_EQ(Settings::screenCheckedKey(QString()), QStringLiteral("screenChecked-dev"));
    EXPECT_EQ(Settings::screenCheckedKey(QStringLiteral("1.2")), QStringLiteral("screenChecked-1.2"));
}

namespace {

// The check is declared last and so destroyed first, while the folder, gate and clock it was given
// still exist.
struct CheckRig {
    QTemporaryDir dir;
    GateRig gate;
    std::shared_ptr<Targeting> targeting = std::make_shared<Targeting>(gate.screen);
    std::shared_ptr<TestCaptureFactory> captures = std::make_shared<TestCaptureFactory>();
    std::shared_ptr<TestClock> clock = std::make_shared<TestClock>();
    std::unique_ptr<ScreenCheck> check;
    // What the capture found at the file when it began.
    bool fileThereAtBegin = false;
    int fileModeAtBegin = 0;

    // The folder is closed to others first, since a run in a 0755 folder returns false without
    // making a capture.
    CheckRig() {
        ::chmod(QFile::encodeName(dir.path()).constData(), 0700);
        gate.source->set(desktop());
        // The file is inspected as the capture begins because it is gone again once run() returns.
        captures->onBegin = [this](TestCapture &c) {
            struct stat st {};
            // lstat does not follow links, so a link left at the path would fail S_ISREG even if
            // it led to an empty regular file.
            fileThereAtBegin = ::lstat(QFile::encodeName(c.path).constData(), &st) == 0 &&
                               S_ISREG(st.st_mode) && st.st_size == 0;
            fileModeAtBegin = int(st.st_mode & 0777);
        };
        check = std::make_unique<ScreenCheck>(
            ScreenCheck::Parts{targeting, captures, gate.screen, clock, dir.path()});
    }
    QString file() const { return dir.filePath(QString::fromUtf8(ScreenCheck::fileName)); }
    bool run() { return *settle(check->run()).value; }
};

} // namespace

TEST(ScreenCheck, PassesWithAHalfSecondSoundOnlyCaptureOfTheMainDisplay) {
    CheckRig rig;
    EXPECT_TRUE(rig.run());
    ASSERT_EQ(rig.captures->made.size(), 1u);
    const TestCapture &c = *rig.captures->made[0];
    EXPECT_EQ(c.path, rig.file());
    EXPECT_FALSE(c.withVideo);
    ASSERT_EQ(c.begun.size(), 1u);
    ASSERT_TRUE(c.begun[0].isDisplay());
    EXPECT_EQ(c.begun[0].displayOf()->id, 2u); // the primary one, not the Zoom window
    EXPECT_EQ(c.lastExcluding, (OwnApp{99, {41}}));
    // Comparing the whole list also proves there was just one sleep.
    EXPECT_EQ(rig.clock->slept, std::vector<double>{0.5});
    EXPECT_EQ(c.ends, 1);
    EXPECT_TRUE(rig.fileThereAtBegin);
    EXPECT_EQ(rig.fileModeAtBegin, 0600);
    EXPECT_FALSE(QFileInfo::exists(rig.file()));
    EXPECT_FALSE(rig.gate.screen->blocked());
}

TEST(ScreenCheck, ScreenFailuresCloseTheGateSoundFailuresDoNot) {
    // arrange runs on a finished rig, so it can override the defaults. In ends, -1 means no
    // capture was made, 0 that one was made but failed to begin, and 1 that it began and was
    // ended.
    struct Case {
        const char *name;
        std::function<void(CheckRig &)> arrange;
        bool blocked;
        int ends; // of the capture, when one was made
    };
    const Case cases[] = {
        {"screen refused while targeting",
         [](CheckRig &r) { r.gate.source->inner.refuse(ScreenRefusal::noConnection); }, true, -1},
        {"no display",
         [](CheckRig &r) {
             ScreenContent c = desktop();
             c.displays.clear();
             r.gate.source->set(c);
         },
         true, -1},
        {"capture refused by the screen",
         [](CheckRig &r) {
             r.captures->prepare = [](TestCapture &c) {
                 c.beginError =
                     std::make_exception_ptr(CaptureError(QStringLiteral("x"), ScreenRefusal::accessError));
             };
         },
         true, 0},
        {"sound server gone",
         [](CheckRig &r) {
             // This error carries no ScreenRefusal, unlike the one in the case before, and that
             // difference decides whether the gate closes.
             r.captures->prepare = [](TestCapture &c) {
                 c.beginError = std::make_exception_ptr(CaptureError(QStringLiteral("no sound server")));
             };
         },
         false, 0},
        {"wait interrupted", [](CheckRig &r) { r.clock->interruptSleeps = true; }, true, 1},
    };
    for (const Case &c : cases) {
        // Each case needs a new rig, because a closed gate and its call count would carry over
        // into the next.
        CheckRig rig;
        c.arrange(rig);
        EXPECT_FALSE(rig.run()) << c.name;
        EXPECT_EQ(rig.gate.screen->blocked(), c.blocked) << c.name;
        EXPECT_EQ(rig.gate.blockedCalls, c.blocked ? 1 : 0) << c.name;
        if (c.ends < 0)
            EXPECT_TRUE(rig.captures->made.empty()) << c.name;
        else
            EXPECT_EQ(rig.captures->made.at(0)->ends, c.ends) << c.name;
        EXPECT_FALSE(QFileInfo::exists(rig.file())) << c.name;
    }
}

TEST(ScreenCheck, NeverWritesThroughWhatWasPlantedAtItsFile) {
    CheckRig rig;
    // The target lives in a second folder, so a write through the link would land outside the
    // check's own.
    QTemporaryDir elsewhere;
    const QString victim = elsewhere.filePath(QStringLiteral("victim"));
    {
        QFile f(victim);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("keep");
    }
    ASSERT_TRUE(QFile::link(victim, rig.file()));
    EXPECT_TRUE(rig.run());
    EXPECT_TRUE(rig.fileThereAtBegin); // a fresh plain file, not the link
    QFile f(victim);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("keep"));
    // exists() follows links and the target is still there, so a leftover link would be caught
    // too.
    EXPECT_FALSE(QFileInfo::exists(rig.file()));
}

TEST(ScreenCheck, RefusesAFolderOthersCanEnter) {
    CheckRig rig;
    ::chmod(QFile::encodeName(rig.dir.path()).constData(), 0755);
    EXPECT_FALSE(rig.run());
    EXPECT_TRUE(rig.captures->made.empty());
    // An unsuitable folder says nothing about the screen, so the run fails but the gate stays
    // open.
    EXPECT_FALSE(rig.gate.screen->blocked());
}

TEST(ScreenCheck, FolderIsTheRuntimeFolderOrAPrivateOne) {
    QTemporaryDir runtime;
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0700);
    const QByteArray saved = qgetenv("XDG_RUNTIME_DIR");
    qputenv("XDG_RUNTIME_DIR", runtime.path().toUtf8());
    EXPECT_EQ(ScreenCheck::defaultFolder(), runtime.path());
    ::chmod(QFile::encodeName(runtime.path()).constData(), 0755);
    const QString fallback = ScreenCheck::defaultFolder();
    qunsetenv("XDG_RUNTIME_DIR");
    // An unset variable and a folder with mode 0755 must lead to the same fallback.
    EXPECT_EQ(ScreenCheck::defaultFolder(), fallback);
    // The environment is restored before the ASSERT below, which could leave the test early. A
    // null value means the variable was unset, which differs from set but empty.
    if (saved.isNull())
        qunsetenv("XDG_RUNTIME_DIR");
    else
        qputenv("XDG_RUNTIME_DIR", saved);
    EXPECT_NE(fallback, runtime.path());
    EXPECT_FALSE(fallback.isEmpty());
    struct stat st {};
    ASSERT_EQ(::stat(QFile::encodeName(fallback).constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_NE(QDir(fallback).absolutePath(), QDir::tempPath());
}
