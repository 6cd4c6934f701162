#pragma once

#include "engine/model/Model.h"
#include "engine/system/Settings.h"
#include "fakes/engine/FakeCalls.h"
#include "fakes/engine/FakeCapture.h"
#include "fakes/engine/FakeClock.h"
#include "fakes/engine/FakeService.h"
#include "fakes/engine/FakeSignIn.h"
#include "fakes/engine/FakeSystem.h"
#include "fakes/engine/FakeUpload.h"
#include "fakes/engine/Journal.h"

#include <QTemporaryDir>
#include <QTimeZone>

#include <functional>
#include <memory>
#include <vector>

namespace kalto {

// Builds a Model on fakes and lets a test drive it step by step: operations, clock ticks on a clock
// that moves only by hand, and replies that wait until the test lets them through. Everything that
// happens goes into one journal, in order: log lines ("log: ..."), phases handed to onPhase
// ("phase: ..."), the welcome window ("welcome"), tray changes ("icon hidden: ..."), and every call
// the Model makes of its fakes ("api: ...", "signin: ...", "capture: ...", "open: ...").
//
//     ModelHarness h;                      // fakes ready, settings empty, no Model yet
//     h.signIn->add("A", h.profile("A"));  // arrange
//     h.launch();                          // builds the Model, binds the callbacks, launches
//     h.tick(60);                          // 60 clock seconds, one tick each
//     EXPECT_EQ(h.journal.with("api: "), (QStringList{"me A", "next A", ...}));
//
// The Model is destroyed first at the end, then every reply still waiting is let through, so the
// Model's tasks end (they see the Model gone) and nothing leaks.
class ModelHarness {
  public:
    ModelHarness();
    ~ModelHarness();
    ModelHarness(const ModelHarness &) = delete;
    ModelHarness &operator=(const ModelHarness &) = delete;

    fakes::Journal journal;
    MemorySettings settings;
    QTemporaryDir dir;
    QTimeZone zone{QByteArrayLiteral("America/Toronto")};
    QStringList arguments;

    std::shared_ptr<fakes::FakeClock> clock;
    std::shared_ptr<fakes::FakeService> service;
    std::shared_ptr<fakes::FakeCallWatcher> watcher;
    std::shared_ptr<fakes::FakeBrowserTabs> tabs;
    std::shared_ptr<fakes::FakeCaptures> captures;
    std::shared_ptr<fakes::FakeTargeting> targeting;
    std::shared_ptr<fakes::FakeScreenAccess> screen;
    std::shared_ptr<fakes::FakePermissions> permissions;
    std::shared_ptr<fakes::FakeUrlOpener> urls;
    std::shared_ptr<fakes::FakeMenuBarProbe> menuBar;
    std::shared_ptr<fakes::FakeMediaProbe> media;
    // The duration reader the Model uses; the fake above when none is set before build().
    std::shared_ptr<IMediaProbe> mediaProbe;
    std::shared_ptr<fakes::FakeUploads> uploads; // "upload: <file> to <address>"
    // The account store; made before the Model (so a test can add accounts), and handed to it.
    std::shared_ptr<fakes::FakeSignIn> signIn;
    // The account store the Model makes from its service address; the fake above when none is set
    // before build() (a test may give it the real store on a fake keyring).
    std::function<std::shared_ptr<ISignIn>(const QUrl &)> accountStore;
    // The base address the Model gave the account store.
    QUrl signInBase;
    // The service clients the Model makes; the fake service's when none is set before build().
    std::shared_ptr<IRecorderAPIFactory> api;

    // What the callbacks received.
    std::vector<Phase> phases;
    int welcomes = 0;
    std::vector<bool> iconChanges;
    QStringList logLines;

    // Makes the Model (reading the settings as they are now) and binds the five callbacks.
    Model &build();
    // build() when not built yet, then launch().
    Model &launch();
    Model &model();
    bool built() const { return model_ != nullptr; }

    // Moves the clock one second and ticks, `count` times.
    void tick(int count = 1);
    // Runs the event loop until nothing is left to do (queued calls, deferred deletes).
    static void settle();

    // A profile for an account: app "app-<id>", email "<id>@example.com", meetings page
    // "https://kalto.app/meetings/<id>", locale "en".
    static Me profile(const QString &id, const QString &locale = QStringLiteral("en"));
    // A meeting starting `startIn` seconds from the clock's now, lasting `length` seconds.
    NextMeeting meeting(const QString &title, double startIn, double length = 3600) const;
    // Stores a recording in the Model's folder (before or after build).
    Recording storeRecording(const QString &id, Recording::Status status, double atSeconds,
                             std::optional<QString> meetingId = std::nullopt,
                             std::optional<QString> connectionId = std::nullopt,
                             const QString &title = QString());
    // Makes the Model read its stored recordings again (as a launch or a save would).
    void reloadRecordings();
    QString recordingsFolder() const;
    QString checkFolder() const;

    // Puts the Model into a recording of `call` started at `since`, as a start would, on a new fake
    // capture (which it returns).
    std::shared_ptr<fakes::FakeCapture> startRecording(const Call &call, Date since);

  private:
    std::unique_ptr<Model> model_;
};

} // namespace kalto
