// The Model's state, start-up, sample phases and quit.
#include "engine/model/Model.h"

#include <QCoroFuture>

#include "BuildSettings.h"
#include "core/base/Url.h"
#include "engine/text/Language.h"
#include "engine/text/Log.h"

#include <QPointer>

#include <exception>

namespace kalto {

namespace {

// The pause between two reads of the accounts at start-up that the account store could not answer.
// Each read waits for the store's own limit first; the pause keeps a store that fails at once from
// being asked in a busy loop.
constexpr double accountsAskAgainSec = 5.0;

} // namespace

QUrl ModelDeps::defaultServiceBase() {
    return QUrl(QString::fromUtf8(build::serviceBase));
}

Model::Model(ModelDeps deps, QObject *parent) : QObject(parent), deps_(std::move(deps)) {
    if (!deps_.settings)
        deps_.settings = &Settings::app();
    Q_ASSERT(deps_.clock && deps_.makeSignIn && deps_.api && deps_.watcher && deps_.browserTabs &&
             deps_.captures && deps_.targeting && deps_.screenAccess && deps_.permissions && deps_.urls &&
             deps_.menuBar && deps_.media);
    Settings &settings = *deps_.settings;
    now_ = deps_.clock->now();
    language_ = Language::current();
    const QStringList skipped = settings.skippedMeetings();
    skipped_ = std::set<QString>(skipped.begin(), skipped.end());
    screenChecked_ = settings.screenChecked();
    // Only an absolute http or https address with a host replaces the build's service address.
    const std::optional<QString> stored = settings.apiBase();
    const std::optional<QUrl> base = stored ? url::webAddress(*stored) : std::nullopt;
    apiBase_ = base ? *base : deps_.defaultApiBase;
    signIn_ = deps_.makeSignIn(apiBase_);
    Q_ASSERT(signIn_);
    store_ = std::make_shared<RecordingStore>(deps_.recordingsFolder);
    autoRecord_ = settings.autoRecord();
    recordScreen_ = settings.recordScreen();
}

Model::~Model() {
    // Tasks still waiting on something see this and stop at their next resumption.
    life_.reset();
}

void Model::spawn(QCoro::Task<void> task, const QString &what) {
    auto guarded = [](QCoro::Task<void> inner, QString name) -> QCoro::Task<void> {
        try {
            co_await std::move(inner);
        } catch (const std::exception &error) {
            Log::write(name + QStringLiteral(" failed: ") + QString::fromUtf8(error.what()));
        } catch (...) {
            Log::write(name + QStringLiteral(" failed"));
        }
    };
    guarded(std::move(task), what);
}

void Model::launch() {
    onMainThread();
    Q_ASSERT(!launched_);
    launched_ = true;
    refreshPermissions();
    setRecordings(storedRecordings());
    openAtLoginOnce();
    QPointer<Model> self(this);
    deps_.watcher->setOnEvent([self](const CallEvent &event) {
        if (self)
            self->handle(event);
    });
    deps_.screenAccess->setOnBlocked([self] {
        if (!self)
            return;
        self->setScreenChecked(false);
        if (self->onShowWelcome)
            self->onShowWelcome();
    });
    deps_.watcher->start();
    deps_.clock->repeat(1.0, this, [self] {
        if (self)
            self->tickClock();
    });
    spawn(startUp(), QStringLiteral("start-up"));
}

QCoro::Task<bool> Model::accountsAtStartUp() {
    const Alive alive = this->alive();
    const std::shared_ptr<IClock> clock = deps_.clock;
    bool unanswered = false;
    for (;;) {
        try {
            co_await reloadAccounts();
            break;
        } catch (...) {
            // The account store gave up waiting for its keyring (it says so in the log).
        }
        if (!alive)
            co_return false;
        unanswered = true;
        try {
            co_await clock->sleep(accountsAskAgainSec);
        } catch (...) {
            co_return false;
        }
        if (!alive)
            co_return false;
    }
    if (!alive)
        co_return false;
    if (unanswered)
        Log::write(QStringLiteral("start-up: the accounts are read at last; start-up goes on"));
    co_return true;
}

QCoro::Task<void> Model::startUp() {
    const Alive alive = this->alive();
    // Nothing else of the start-up can be decided before the accounts are known, not even whether
    // to show the welcome window: accounts may exist behind a keyring that is still locked.
    if (!co_await accountsAtStartUp())
        co_return;
    // The accounts are known from here on: signed in or not is now the keyring's own answer.
    Q_EMIT accountsKnown();
    if (!alive)
        co_return;
    if (signedIn_) {
        const std::vector<Connection> accounts = accounts_;
        for (const Connection &account : accounts) {
            const QString id = account.id;
            bool fetched = false;
            Me me;
            try {
                auto client = api(id);
                me = co_await client->me();
                fetched = true;
            } catch (...) {
                // Neither shown nor logged: the account keeps its earlier profile.
            }
            if (!alive)
                co_return;
            if (fetched)
                co_await signIn_->remember(me, id);
            if (!alive)
                co_return;
        }
        co_await reloadAccounts();
        if (!alive)
            co_return;
    }
    if (signedIn_) {
        co_await refreshNext();
        if (!alive)
            co_return;
        co_await refreshUpcoming();
        if (!alive)
            co_return;
    }
    if (!ready() && onShowWelcome)
        onShowWelcome();
    if (screenAllowed_ && !screenChecked_ && !deps_.screenAccess->blocked()) {
        co_await checkScreen();
        if (!alive)
            co_return;
    }
    co_await saveLeftovers();
    if (!alive)
        co_return;
    co_await refreshTitles();
}

void Model::preview(const QString &name) {
    onMainThread();
    std::optional<Phase> sample;
    if (name == QLatin1String("asking"))
        sample = Phase::asking(Call{CallApp::other, std::nullopt, false, AudioOwner::browser()});
    else if (name == QLatin1String("recording"))
        sample = Phase::recording(deps_.clock->now().addingSeconds(-723));
    else if (name == QLatin1String("saving"))
        sample = Phase::saving(0.45);
    else if (name == QLatin1String("saved"))
        sample = Phase::saved(QStringLiteral("preview"), 12);
    else if (name == QLatin1String("failed"))
        sample = Phase::failed(QStringLiteral("preview"), SaveError::offline);
    // Only the recording bar shows the sample: the Model's own phase, and so whatever reads it (the
    // menu, the windows, the widget's snapshot), stays as it is.
    if (sample && onPhase)
        onPhase(*sample);
}

QCoro::Task<void> Model::finishForQuit() {
    onMainThread();
    const Alive alive = this->alive();
    if (capture_ && recording_) {
        Log::write(QStringLiteral("stop: the app is quitting"));
        co_await keepForLater();
        if (!alive)
            co_return;
    }
    // A stop or a discard still ending its capture: its file is finished and its record kept or
    // deleted before the app goes.
    while (!endingIds_.empty()) {
        auto waiter = std::make_shared<QPromise<void>>();
        waiter->start();
        endingWaiters_.push_back(waiter);
        co_await waiter->future();
        if (!alive)
            co_return;
    }
}

void Model::endingFinished(const QString &id) {
    endingIds_.erase(id);
    if (!endingIds_.empty())
        return;
    std::vector<std::shared_ptr<QPromise<void>>> waiters = std::move(endingWaiters_);
    endingWaiters_.clear();
    for (const auto &waiter : waiters)
        waiter->finish();
}

QCoro::Task<void> Model::keepForLater() {
    const Alive alive = this->alive();
    const std::shared_ptr<ICapture> capture = capture_;
    Recording kept = *recording_;
    // Cleared before the wait, so that nothing else acts on them meanwhile.
    capture_.reset();
    recording_.reset();
    recordingCall_.reset();
    std::optional<ICapture::Result> result;
    try {
        result = co_await capture->end();
    } catch (...) {
        // The file stays as it is, status recording: the next launch measures it.
    }
    if (!alive || !result)
        co_return;
    if (result->durationSec >= shortestKeptSec) {
        storeEnded(kept.id, *result);
        Log::write(QStringLiteral("kept ") + QString::number(static_cast<long long>(result->durationSec)) +
                   QStringLiteral(" s to save at the next launch"));
    } else {
        Log::write(QStringLiteral("dropped: ") +
                   QString::number(static_cast<long long>(result->durationSec)) +
                   QStringLiteral(" s, a microphone test"));
        store_->remove(kept.id);
    }
}

void Model::storeEnded(const QString &id, const ICapture::Result &result) {
    // No turn runs past the length the file holds.
    const ICapture::Result ended{result.durationSec, Turn::within(result.turns, result.durationSec)};
    thisRun_->ended[id] = ended;
    store_->update(id, [&ended](Recording &stored) {
        stored.durationSec = ended.durationSec;
        stored.turns = ended.turns;
        stored.status = Recording::Status::failed;
    });
}

Recording Model::completed(Recording recording) const {
    const auto ended = thisRun_->ended.find(recording.id);
    if (ended == thisRun_->ended.end())
        return recording;
    recording.durationSec = ended->second.durationSec;
    recording.turns = ended->second.turns;
    if (recording.status == Recording::Status::recording)
        recording.status = Recording::Status::failed;
    return recording;
}

Call Model::noCall() {
    return Call{CallApp::other, std::nullopt, true, AudioOwner::ofApp(CallApp::other)};
}

// ---- observable writes

void Model::setPhase(const Phase &phase, bool announce) {
    onMainThread();
    write(phase_, phase, &Model::phaseChanged, {&Model::barLabelChanged, &Model::barShowsTitleChanged});
    if (announce && onPhase)
        onPhase(phase_);
}

void Model::setSignedIn(bool value) {
    write(signedIn_, value, &Model::signedInChanged, {&Model::readyChanged});
}
void Model::setConnecting(bool value) {
    write(connecting_, value, &Model::connectingChanged);
}
void Model::setAccounts(std::vector<Connection> value) {
    write(accounts_, std::move(value), &Model::accountsChanged, {&Model::meChanged});
}
void Model::setActiveId(std::optional<QString> value) {
    write(activeId_, std::move(value), &Model::activeIdChanged, {&Model::meChanged});
}
void Model::setRecordings(std::vector<Recording> value) {
    write(recordings_, std::move(value), &Model::recordingsChanged,
          {&Model::unsavedChanged, &Model::recentChanged});
}
void Model::setMicAllowed(bool value) {
    write(micAllowed_, value, &Model::micAllowedChanged, {&Model::readyChanged});
}
void Model::setScreenAllowed(bool value) {
    write(screenAllowed_, value, &Model::screenAllowedChanged, {&Model::readyChanged});
}
void Model::setNow(Date value) {
    write(now_, value, &Model::nowChanged, {&Model::barLabelChanged, &Model::barShowsTitleChanged});
}
void Model::setIconHidden(bool value) {
    write(iconHidden_, value, &Model::iconHiddenChanged);
}
void Model::setNoRoomFor(std::optional<NoRoom> value) {
    write(noRoomFor_, std::move(value), &Model::noRoomForChanged,
          {&Model::barLabelChanged, &Model::barShowsTitleChanged});
}
void Model::setNext(std::optional<NextMeeting> value) {
    write(next_, std::move(value), &Model::nextChanged,
          {&Model::barLabelChanged, &Model::barShowsTitleChanged});
}
void Model::setUpcoming(std::optional<std::vector<UpcomingMeeting>> value) {
    write(upcoming_, std::move(value), &Model::upcomingChanged);
}
void Model::setNotes(std::map<QString, MeetingNotes> value) {
    write(notes_, std::move(value), &Model::notesChanged);
}
void Model::setSkippedKeys(std::set<QString> value) {
    write(skipped_, std::move(value), &Model::skippedChanged);
}
void Model::setScreenChecked(bool value) {
    write(screenChecked_, value, &Model::screenCheckedChanged, {&Model::readyChanged});
}
void Model::setCheckingScreen(bool value) {
    write(checkingScreen_, value, &Model::checkingScreenChanged);
}

void Model::setAutoRecord(bool on) {
    onMainThread();
    deps_.settings->setAutoRecord(on);
    write(autoRecord_, on, &Model::autoRecordChanged);
}

void Model::setRecordScreen(bool on) {
    onMainThread();
    deps_.settings->setRecordScreen(on);
    write(recordScreen_, on, &Model::recordScreenChanged);
}

void Model::setLanguage(const QString &code) {
    onMainThread();
    deps_.settings->setLanguage(code);
    write(language_, code, &Model::languageChanged, {&Model::barLabelChanged});
}

// ---- derived values

bool Model::ready() const {
    return signedIn_ && micAllowed_ && screenAllowed_ && screenChecked_;
}

std::vector<Recording> Model::unsaved() const {
    std::vector<Recording> result;
    for (const Recording &r : recordings_)
        if (r.status == Recording::Status::failed)
            result.push_back(r);
    return result;
}

std::vector<Recording> Model::recent() const {
    std::vector<Recording> result;
    for (const Recording &r : recordings_) {
        if (result.size() == 5)
            break;
        if (r.status == Recording::Status::saved)
            result.push_back(r);
    }
    return result;
}

std::optional<Me> Model::me() const {
    if (!activeId_)
        return std::nullopt;
    return profileOf(*activeId_);
}

std::optional<Me> Model::profileOf(const QString &accountId) const {
    for (const Connection &c : accounts_)
        if (c.id == accountId)
            return c.me;
    return std::nullopt;
}

} // namespace kalto
