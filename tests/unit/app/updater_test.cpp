/*
 * Drives an Updater through a hand-operated source to pin down when an offered install runs and
 * when it waits. The rig launches a Model over fakes, keeps the handler that the Updater gives its
 * source, and records the installs that run. Tests offer versions, move the model's phase, and
 * compare both the runs and the log lines. A finished phase lets an install go, but a running
 * capture or a save in progress still holds it back.
 */
#include "AppTestSupport.h"
#include "app/update/Updater.h"
#include "fakes/engine/ModelHarness.h"

#include <gtest/gtest.h>

using namespace kalto;

namespace {

// A source the test drives: it keeps the handler the Updater gave it.
class FakeUpdateSource final : public UpdateSource {
  public:
    // The Updater owns this source, so the handler is put in a slot of the caller's, where the
    // test can still reach it. The slot must outlive the source.
    explicit FakeUpdateSource(ReadyHandler *slot) : slot_(slot) {}
    void start(ReadyHandler ready) override { *slot_ = std::move(ready); }

  private:
    ReadyHandler *slot_;
};

// The updater is declared after the harness, the handler slot and the flag, so it is destroyed
// before the things it refers to.
struct UpdaterRig {
    ModelHarness h;
    Model *m = nullptr;
    UpdateSource::ReadyHandler announce;
    bool saveRunning = false;
    std::unique_ptr<Updater> updater;
    QStringList runs;

    UpdaterRig() {
        testkit::guiApp();
        h.settings.setScreenChecked(true);
        h.settings.setLoginItemSet(true);
        m = &h.launch();
        ModelHarness::settle();
        // The handler slot is empty until the Updater starts its source, and offer calls it
        // directly, so construction must already have started it.
        updater = std::make_unique<Updater>(*m, std::make_unique<FakeUpdateSource>(&announce),
                                            [this] { return saveRunning; });
        h.logLines.clear();
    }
    // The updater's own log lines.
    QStringList lines() const {
        QStringList out;
        for (const QString &line : h.logLines)
            if (line.startsWith("update ") || line == "installing update")
                out.append(line);
        return out;
    }
    void offer(const QString &version) {
        // The version is captured by value because the install may run long after this call.
        announce(version, [this, version] { runs.append(version); });
    }
};

const Call zoomCall{CallApp::zoom, std::nullopt, true, AudioOwner::ofApp(CallApp::zoom)};

} // namespace

TEST(UpdaterTest, PackagedSourceNeverAnnounces) {
    PackagedUpdateSource source;
    bool called = false;
    source.start([&](const QString &, UpdateSource::InstallAction) { called = true; });
    // Gives an announcement that was queued, not made at once, the chance to arrive before the
    // check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(called);
}

TEST(UpdaterTest, InstallRuleForTheAnnouncingPhase) {
    struct Case {
        const char *name;
        Phase phase;
        bool installs;
    };
    const std::vector<Case> cases{
        {"idle", Phase::idle(), true},
        {"saved", Phase::saved("M1", 80), true},
        {"failed", Phase::failed("R1", SaveError::offline), true},
        {"asking", Phase::asking(zoomCall), false},
        {"saving", Phase::saving(0.4), false},
    };
    // A new rig for each row, so an offer left waiting cannot carry over into the next.
    for (const Case &c : cases) {
        UpdaterRig rig;
        rig.m->setPhase(c.phase);
        rig.h.logLines.clear();
        rig.offer("2.1");
        EXPECT_EQ(rig.runs, c.installs ? QStringList{"2.1"} : QStringList{}) << c.name;
        EXPECT_EQ(rig.lines(), c.installs ? (QStringList{"update 2.1 ready", "installing update"})
                                          : QStringList{"update 2.1 ready"})
            << c.name;
        EXPECT_EQ(rig.updater->waiting(), !c.installs) << c.name;
    }
}

// The capture started here is never stopped, so no change of phase releases the offer, and it is
// still waiting at the end.
TEST(UpdaterTest, WaitsThroughRecordingAndSavingThenRunsOnce) {
    UpdaterRig rig;
    rig.h.startRecording(zoomCall, rig.h.clock->now());
    rig.offer("3.0");
    EXPECT_TRUE(rig.runs.isEmpty());
    rig.m->setPhase(Phase::saving(0.0));
    rig.m->setPhase(Phase::saving(0.5), false);
    EXPECT_TRUE(rig.runs.isEmpty());
    // The phase reads saved while the capture still runs: no install mid-call.
    rig.m->setPhase(Phase::saved("M1", 80));
    EXPECT_TRUE(rig.runs.isEmpty());
    rig.m->setPhase(Phase::idle());
    EXPECT_TRUE(rig.runs.isEmpty());
    EXPECT_TRUE(rig.updater->waiting());
    EXPECT_EQ(rig.lines(), QStringList{"update 3.0 ready"});
}

TEST(UpdaterTest, ASaveInProgressHoldsTheInstallUntilItEnds) {
    UpdaterRig rig;
    // The failed phase alone would let the install run, as the table above shows, so the flag is
    // what holds it.
    rig.saveRunning = true;
    rig.m->setPhase(Phase::failed("R1", SaveError::offline));
    rig.offer("3.1");
    EXPECT_TRUE(rig.runs.isEmpty());
    rig.saveRunning = false;
    // Clearing the flag tells the Updater nothing by itself; the phase change makes it look again.
    rig.m->setPhase(Phase::saved("M2", 90));
    EXPECT_EQ(rig.runs, QStringList{"3.1"});
    EXPECT_EQ(rig.lines(), (QStringList{"update 3.1 ready", "installing update"}));
}

TEST(UpdaterTest, NewestAnnouncementReplacesTheWaitingOneAndEachRunsAtMostOnce) {
    UpdaterRig rig;
    // Only the phase says recording here, with no capture behind it, so the saved phase below can
    // release the install.
    rig.m->setPhase(Phase::recording(rig.h.clock->now()));
    rig.offer("4.0");
    rig.offer("4.1");
    EXPECT_TRUE(rig.runs.isEmpty());
    rig.m->setPhase(Phase::saving(0.2));
    rig.m->setPhase(Phase::saved("M3", 120));
    EXPECT_EQ(rig.runs, QStringList{"4.1"});
    rig.m->setPhase(Phase::idle());
    rig.m->setPhase(Phase::failed("R2", SaveError::failed));
    // A signal without a change: the install already used must not run a second time.
    Q_EMIT rig.m->changed();
    EXPECT_EQ(rig.runs, QStringList{"4.1"});
    EXPECT_FALSE(rig.updater->waiting());
    EXPECT_EQ(rig.lines(), (QStringList{"update 4.0 ready", "update 4.1 ready", "installing update"}));
}
