/*
 * Runs a Model against fakes, several of them sharing one journal, and adds helpers to drive it.
 * The constructor installs log and settings hooks, and the destructor clears them. A test sets its
 * script, calls build() or launch(), moves time with tick() and lets queued events run with
 * settle(). The Model's phases, welcome requests and icon changes are recorded both in members and
 * in the journal.
 */
#include "fakes/engine/ModelHarness.h"

#include "engine/text/Log.h"
#include "service/TestApp.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QFile>

namespace kalto {

using namespace fakes;

ModelHarness::ModelHarness()
    : clock(std::make_shared<FakeClock>()), service(std::make_shared<FakeService>(journal)),
      watcher(std::make_shared<FakeCallWatcher>(journal)), tabs(std::make_shared<FakeBrowserTabs>(journal)),
      captures(std::make_shared<FakeCaptures>(journal)), targeting(std::make_shared<FakeTargeting>(journal)),
      screen(std::make_shared<FakeScreenAccess>(journal)),
      permissions(std::make_shared<FakePermissions>(journal)), urls(std::make_shared<FakeUrlOpener>(journal)),
      menuBar(std::make_shared<FakeMenuBarProbe>()), media(std::make_shared<FakeMediaProbe>()),
      uploads(std::make_shared<FakeUploads>(journal)), signIn(std::make_shared<FakeSignIn>(journal, QUrl())) {
    standin::testApp();
    // The language in force is read from the app's settings store: make it this test's.
    Settings::setApp(&settings);
    Log::setFolder(QString()); // lines go to the observer only
    Log::setObserver([this](const QString &message) {
        logLines.append(message);
        journal.add(QStringLiteral("log: ") + message);
    });
    // A screen with one display, for the screen gate and targeting.
    ScreenContent content;
    ScreenDisplay display;
    display.id = 1;
    display.frame = PixelRect{0, 0, 1920, 1080};
    display.primary = true;
    content.displays.append(display);
    content.ownPid = 4242;
    screen->screen = content;
}

ModelHarness::~ModelHarness() {
    model_.reset();
    // Whatever still waits is let through; the Model's tasks then see it gone and end.
    for (int round = 0; round < 3; ++round) {
        // One round is not enough, since freeing one wait can lead to another. A connect() stopped
        // at the keyring is missed by failAll() in the first round, queues itself once
        // keyringAnswers() lets it through, and is failed in the second.
        service->releaseAll();
        uploads->releaseAll();
        media->hold = false;
        while (media->release()) {
        }
        signIn->failAll();
        signIn->keyringAnswers();
        captures->releaseAll();
        targeting->releaseAll();
        watcher->pageGate.resolve(std::nullopt);
        clock->cancelAll();
        settle();
    }
    // Removed only after the last round, so lines logged while tasks end still reach the journal.
    // The observer captures this harness and must not outlive it.
    Log::setObserver(nullptr);
    Settings::setApp(nullptr);
}

QString ModelHarness::recordingsFolder() const {
    return QDir(dir.path()).filePath(QStringLiteral("Recordings"));
}
QString ModelHarness::checkFolder() const {
    return QDir(dir.path()).filePath(QStringLiteral("run"));
}

Model &ModelHarness::build() {
    Q_ASSERT(!model_);
    ModelDeps deps;
    deps.clock = clock;
    deps.settings = &settings;
    deps.makeSignIn = [this](const QUrl &base) -> std::shared_ptr<ISignIn> {
        signInBase = base;
        // A test's own store takes the place of the fake. Otherwise the same FakeSignIn is reused
        // with its address changed, so its accounts carry over if the Model asks for another base.
        if (accountStore)
            return accountStore(base);
        signIn->setApiBase(base);
        return signIn;
    };
    deps.api = api ? api : service->factory();
    deps.watcher = watcher;
    deps.browserTabs = tabs;
    deps.captures = captures;
    deps.targeting = targeting;
    deps.screenAccess = screen;
    deps.permissions = permissions;
    deps.urls = urls;
    deps.menuBar = menuBar;
    deps.media = mediaProbe ? mediaProbe : media;
    deps.upload = uploads->put();
    deps.recordingsFolder = recordingsFolder();
    // The folder has to exist before its permissions can be set; these give the owner full access
    // and group and others none.
    QDir().mkpath(checkFolder());
    QFile::setPermissions(checkFolder(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    deps.checkFolder = checkFolder();
    deps.arguments = arguments;
    deps.zone = zone;
    deps.defaultApiBase = QUrl(QStringLiteral("https://kalto.app"));
    model_ = std::make_unique<Model>(std::move(deps));
    model_->onPhase = [this](const Phase &phase) {
        phases.push_back(phase);
        journal.add(QStringLiteral("phase: ") + phase.text());
    };
    model_->onShowWelcome = [this] {
        ++welcomes;
        journal.add(QStringLiteral("welcome"));
    };
    model_->onIconHidden = [this](bool hidden) {
        iconChanges.push_back(hidden);
        journal.add(QStringLiteral("icon hidden: ") +
                    (hidden ? QStringLiteral("true") : QStringLiteral("false")));
    };
    return *model_;
}

Model &ModelHarness::launch() {
    if (!model_)
        build();
    model_->launch();
    settle();
    return *model_;
}

Model &ModelHarness::model() {
    Q_ASSERT(model_);
    return *model_;
}

void ModelHarness::tick(int count) {
    for (int i = 0; i < count; ++i) {
        // The clock moves before the tick, so the Model sees the new second. tick(3) makes three
        // one-second steps, not one jump of 3, and does not settle afterwards.
        clock->advance(1.0);
        model().tickClock();
    }
}

void ModelHarness::settle() {
    for (int i = 0; i < 5; ++i) {
        // Deferred deletions are sent explicitly because processEvents() can leave them pending.
        // Several passes give events posted late in one pass a chance in the next; nothing here
        // waits for timers that are not yet due.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents(QEventLoop::AllEvents);
    }
}

Me ModelHarness::profile(const QString &id, const QString &locale) {
    Me me;
    me.app = QStringLiteral("app-") + id;
    // Lower-cased here only, so the ids "A" and "a" share an email but differ in app and meetings
    // URL.
    me.email = id.toLower() + QStringLiteral("@example.com");
    me.meetingsUrl = QUrl(QStringLiteral("https://kalto.app/meetings/") + id);
    me.locale = locale;
    return me;
}

NextMeeting ModelHarness::meeting(const QString &title, double startIn, double length) const {
    NextMeeting m;
    m.title = title;
    // Relative to the fake clock: startIn -60 with length 1800 gives a meeting that began a minute
    // ago and ends in 1740 seconds.
    m.start = clock->now().addingSeconds(startIn);
    m.end = m.start.addingSeconds(length);
    return m;
}

Recording ModelHarness::storeRecording(const QString &id, Recording::Status status, double atSeconds,
                                       std::optional<QString> meetingId, std::optional<QString> connectionId,
                                       const QString &title) {
    Recording r = Recording::make(id, title.isEmpty() ? QStringLiteral("Zoom call") : title, CallApp::zoom,
                                  Date::fromSeconds(atSeconds), std::nullopt);
    r.status = status;
    r.durationSec = 60;
    if (meetingId)
        r.begun = Begun{*meetingId, QStringLiteral("https://upload.example/") + *meetingId,
                        Date::fromSeconds(atSeconds)};
    r.connectionId = std::move(connectionId);
    // Written through a separate store on the same folder; reloadRecordings() hands the stored
    // list to a Model already built.
    RecordingStore(recordingsFolder()).put(r);
    return r;
}

void ModelHarness::reloadRecordings() {
    model().setRecordings(model().store().all());
}

std::shared_ptr<FakeCapture> ModelHarness::startRecording(const Call &call, Date since) {
    Model &m = model();
    auto capture = std::static_pointer_cast<FakeCapture>(
        captures->make(m.store().videoURL(QStringLiteral("REC")).toLocalFile(), true));
    Recording r =
        Recording::make(QStringLiteral("REC"), QStringLiteral("Zoom call"), call.app, since, call.joinUrl);
    m.store().put(r);
    // Sets the Model's state directly instead of going through its own start. The phase comes
    // last, so onPhase and whatever else reacts to it find the capture, recording and call in
    // place.
    m.capture_ = capture;
    m.recording_ = r;
    m.recordingCall_ = call;
    m.setPhase(Phase::recording(since));
    return capture;
}

} // namespace kalto
