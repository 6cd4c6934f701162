// Saving in the Model: the account a recording goes to, the saver's progress and outcome as the
// phase, retries, and the recordings an earlier run left unsaved.
#include "engine/model/Model.h"

#include "engine/text/Log.h"

#include <QCoroFuture>
#include <QPointer>

namespace kalto {

namespace {

// Names no account: a recording whose account is gone is never sent to another one.
const QString goneAccount = QStringLiteral("gone");
constexpr double savedShownSec = 5.0;

} // namespace

// A leftover that was not measured is measured again later, never deleted.
QCoro::Task<std::optional<std::optional<double>>> Model::measure(std::shared_ptr<IMediaProbe> media,
                                                                 QString path) {
    const QFuture<std::optional<double>> future = media->duration(path);
    co_await QFuture<void>(future);
    if (future.isCanceled() || future.resultCount() == 0)
        co_return std::nullopt;
    const std::optional<double> seconds = future.result();
    co_return std::optional<std::optional<double>>(seconds);
}

// The account's service client as one save of one recording uses it. It keeps this run's memory of
// the recording's registration, which the save prefers to its record's: each registration it makes,
// and none once one is given up, so a registration whose record could not be written is neither made
// twice nor used after its cancellation. A registration carries the length and turns the recording's
// capture ended with.
class Model::SaveClient final : public IRecorderAPI {
  public:
    SaveClient(std::shared_ptr<IRecorderAPI> service, QString id, std::shared_ptr<ThisRun> run,
               std::shared_ptr<IClock> clock)
        : service_(std::move(service)), id_(std::move(id)), run_(std::move(run)), clock_(std::move(clock)) {}

    QCoro::Task<Me> me() override { return service_->me(); }
    QCoro::Task<std::optional<NextMeeting>> next() override { return service_->next(); }
    QCoro::Task<std::optional<std::vector<UpcomingMeeting>>> upcoming(Date until) override {
        return service_->upcoming(until);
    }
    QCoro::Task<RecentInfo> recentInfo(QStringList meetingIds) override {
        return service_->recentInfo(std::move(meetingIds));
    }
    QCoro::Task<BeginReply> begin(BeginRequest request) override {
        return beginOn(service_, id_, run_, clock_, std::move(request));
    }
    QCoro::Task<void> ready(QString meetingId, CancelToken cancel) override {
        return service_->ready(std::move(meetingId), std::move(cancel));
    }
    QCoro::Task<void> cancel(QString meetingId) override {
        // Given up: none now, unless this run knows of a newer one.
        const auto known = run_->registered.find(id_);
        if (known == run_->registered.end() || !known->second || known->second->meetingId == meetingId)
            run_->registered[id_] = std::nullopt;
        return service_->cancel(std::move(meetingId));
    }

  private:
    // Takes everything by value: the saver may let go of the client before the call ends.
    static QCoro::Task<BeginReply> beginOn(std::shared_ptr<IRecorderAPI> service, QString id,
                                           std::shared_ptr<ThisRun> run, std::shared_ptr<IClock> clock,
                                           BeginRequest request) {
        if (const auto ended = run->ended.find(id); ended != run->ended.end()) {
            request.durationSec = ended->second.durationSec;
            request.turns = ended->second.turns; // already ended at that length
        }
        BeginReply reply = co_await service->begin(std::move(request));
        run->registered[id] =
            Begun{reply.meetingId, reply.uploadUrl.toString(QUrl::FullyEncoded), clock->now()};
        co_return reply;
    }

    const std::shared_ptr<IRecorderAPI> service_;
    const QString id_;
    const std::shared_ptr<ThisRun> run_;
    const std::shared_ptr<IClock> clock_;
};

std::optional<QString> Model::accountFor(const Recording &recording) const {
    if (!recording.connectionId)
        return activeId_;
    for (const Connection &account : accounts_)
        if (account.id == *recording.connectionId)
            return account.id;
    // Signed out and in again, the same service account has a new connection.
    if (recording.account)
        for (const Connection &account : accounts_)
            if (account.me && account.me->app == recording.account->app &&
                account.me->email == std::optional<QString>(recording.account->email))
                return account.id;
    return std::nullopt;
}

void Model::writeSavedMarks() {
    for (auto confirmed = thisRun_->confirmed.begin(); confirmed != thisRun_->confirmed.end();) {
        const QString id = confirmed->first;
        std::optional<Recording> stored = store_->get(id);
        // No longer stored, or marked meanwhile: the record says it from now on.
        bool marked = !stored || stored->status == Recording::Status::saved;
        if (!marked) {
            stored->begun = confirmed->second;
            marked = store_->markSaved(*stored) == RecordingStore::Outcome::written;
            if (marked)
                Log::write(QStringLiteral("save: the saved mark of ") + id + QStringLiteral(" is written"));
        }
        if (marked)
            confirmed = thisRun_->confirmed.erase(confirmed);
        else
            ++confirmed;
    }
}

std::vector<Recording> Model::storedRecordings(std::vector<QString> *unreadable) {
    writeSavedMarks();
    std::vector<Recording> all = store_->all(unreadable);
    for (Recording &r : all) {
        // Ended in this run although its record still says "recording": unsaved, with its length.
        r = completed(std::move(r));
        const auto confirmed = thisRun_->confirmed.find(r.id);
        if (confirmed == thisRun_->confirmed.end())
            continue;
        r.status = Recording::Status::saved;
        r.begun = confirmed->second;
    }
    return all;
}

bool Model::showSaving(const Phase &phase, bool announce) {
    // A recording under way keeps its phase: its stop controls and its 8-hour limit go on.
    if (capture_)
        return false;
    setPhase(phase, announce);
    return true;
}

QCoro::Task<void> Model::save(Recording recording) {
    co_await saveShown(std::move(recording));
}

QCoro::Task<std::optional<Phase>> Model::saveShown(Recording recording) {
    onMainThread();
    const Alive alive = this->alive();
    const QString id = recording.id;
    // Two saves of one recording would register it twice: the running one's outcome shows.
    if (savingIds_.count(id))
        co_return std::nullopt;
    savingIds_.insert(id);
    // The capture's length and turns, also when its record could not take them: the record gets
    // them now if the store takes the write.
    if (thisRun_->ended.count(id)) {
        recording = completed(std::move(recording));
        const std::optional<Recording> before = store_->get(id);
        if (before && completed(*before) != *before)
            store_->update(id, [this](Recording &stored) { stored = completed(stored); });
    }
    std::optional<Phase> shown;
    if (showSaving(Phase::saving(0)))
        shown = phase_;

    std::optional<QString> account = accountFor(recording);
    if (account && recording.connectionId && *account != *recording.connectionId) {
        const QString moved = *account;
        store_->update(id, [&moved](Recording &stored) { stored.connectionId = moved; });
        recording.connectionId = moved;
    }
    Saver::Options options;
    const std::shared_ptr<IClock> clock = deps_.clock;
    options.now = [clock] { return clock->now(); };
    options.put = deps_.upload;
    options.registration = [run = thisRun_, id]() -> std::optional<std::optional<Begun>> {
        const auto known = run->registered.find(id);
        if (known == run->registered.end())
            return std::nullopt;
        return known->second;
    };
    options.confirmed = [run = thisRun_, id](const Begun &begun) { run->confirmed[id] = begun; };
    const Saver saver(std::make_shared<SaveClient>(api(account.value_or(goneAccount)), id, thisRun_, clock),
                      store_, std::move(options));

    const QPointer<Model> self(this);
    // Called on the Model's thread, or on the upload's: shown at once there, else queued to it.
    auto progress = [self](double fraction) {
        if (self)
            QMetaObject::invokeMethod(self.data(), [self, fraction] {
                if (self && self->phase_.is<Phase::Saving>())
                    self->showSaving(Phase::saving(fraction), false);
            });
    };
    Saver::Outcome outcome;
    if (const auto confirmed = thisRun_->confirmed.find(id); confirmed != thisRun_->confirmed.end()) {
        // The service confirmed it earlier in this run; only its saved mark is missing. Nothing is
        // sent again: a refused upload now would give up a meeting the service already holds.
        outcome = Saver::Outcome::saved(confirmed->second.meetingId, std::nullopt);
    } else {
        outcome = co_await saver.save(recording, std::move(progress));
        if (!alive)
            co_return std::nullopt;
    }
    savingIds_.erase(id);
    setRecordings(storedRecordings());

    switch (outcome.kind) {
    case Saver::Outcome::Kind::saved: {
        Log::write(QStringLiteral("saved: meeting ") + outcome.meetingId);
        if (showSaving(Phase::saved(outcome.meetingId, recording.durationSec))) {
            shown = phase_;
            spawn(hideSavedTask(++hideRun_), QStringLiteral("hide saved"));
        }
        // The new recording's title and notes, on their own: the save does not wait for them.
        spawn(refreshTitles(), QStringLiteral("titles after a save"));
        if (!alive)
            co_return std::nullopt;
        break;
    }
    case Saver::Outcome::Kind::failed:
        Log::write(QStringLiteral("save failed: ") + saveErrorText(outcome.error));
        if (outcome.error == SaveError::signIn) {
            co_await reloadAccounts();
            if (!alive)
                co_return std::nullopt;
        }
        if (showSaving(Phase::failed(id, outcome.error)))
            shown = phase_;
        break;
    case Saver::Outcome::Kind::missing:
        if (showSaving(Phase::idle()))
            shown = phase_;
        break;
    }
    co_return shown;
}

QCoro::Task<void> Model::hideSavedTask(int run) {
    const Alive alive = this->alive();
    const std::shared_ptr<IClock> clock = deps_.clock;
    try {
        co_await clock->sleep(savedShownSec);
    } catch (...) {
        co_return;
    }
    // Replaced by a newer one, or dismissed meanwhile.
    if (!alive || run != hideRun_)
        co_return;
    if (phase_.is<Phase::Saved>())
        showSaving(Phase::idle());
}

void Model::retry(const QString &id) {
    onMainThread();
    const std::optional<Recording> stored = store_->get(id);
    if (!stored || busy(id))
        return;
    spawn(save(*stored), QStringLiteral("retry"));
}

QCoro::Task<void> Model::saveLeftovers() {
    onMainThread();
    if (!signedIn_)
        co_return;
    const Alive alive = this->alive();
    const std::shared_ptr<IMediaProbe> media = deps_.media;
    std::vector<QString> unreadable;
    // A recording the service confirmed in this run counts as saved whatever its record says.
    const std::vector<Recording> leftovers = storedRecordings(&unreadable);
    // Neither saved nor deleted: what the record held is not known, and its video may be all that is
    // left of a recording.
    for (const QString &id : unreadable)
        Log::write(QStringLiteral("leftover kept as it is: the record ") + id +
                   QStringLiteral(" cannot be read"));
    bool processed = false;
    std::optional<Phase> lastShown;
    for (const Recording &leftover : leftovers) {
        const QString id = leftover.id;
        if (leftover.status == Recording::Status::saved || (recording_ && recording_->id == id) || busy(id))
            continue;
        std::optional<Recording> toSave;
        if (leftover.status == Recording::Status::recording && thisRun_->ended.count(id)) {
            // Its capture ended in this run, which knows its length: its record could not take it.
            if (const double seconds = thisRun_->ended.at(id).durationSec; seconds < shortestKeptSec) {
                Log::write(QStringLiteral("leftover dropped: ") + id +
                           QStringLiteral(", %1 s is under the %2 s kept")
                               .arg(QString::number(seconds, 'f', 1))
                               .arg(shortestKeptSec));
                store_->remove(id);
                processed = true;
                continue;
            }
            toSave = completed(leftover);
        } else if (leftover.status == Recording::Status::recording) {
            // The app ended while it was capturing: the file tells how much it holds.
            const std::optional<std::optional<double>> measured =
                co_await measure(media, store_->videoURL(id).toLocalFile());
            if (!alive)
                co_return;
            // Not measured, or taken meanwhile by a save or a stop of its own.
            if (!measured || busy(id))
                continue;
            const std::optional<double> seconds = *measured;
            if (!seconds || *seconds < shortestKeptSec) {
                Log::write(QStringLiteral("leftover dropped: ") + id +
                           (seconds ? QStringLiteral(", %1 s is under the %2 s kept")
                                          .arg(QString::number(*seconds, 'f', 1))
                                          .arg(shortestKeptSec)
                                    : QStringLiteral(", its video cannot be read")));
                store_->remove(id);
                processed = true;
                continue;
            }
            const double length = *seconds;
            store_->update(id, [&](Recording &stored) {
                stored.durationSec = length;
                stored.turns = Turn::within(std::move(stored.turns), length);
                toSave = stored;
            });
            if (toSave)
                thisRun_->ended[id] = ICapture::Result{length, toSave->turns};
        } else {
            toSave = leftover;
        }
        if (!toSave)
            continue;
        processed = true;
        const std::optional<Phase> shown = co_await saveShown(*toSave);
        if (!alive)
            co_return;
        if (shown)
            lastShown = shown;
    }
    if (!processed || capture_)
        co_return;
    // Only what this pass showed itself gives way to idle; a failure stays visible, and an offer to
    // record, a recording or another save's progress that came meanwhile stays as it is.
    const bool own = lastShown ? phase_ == *lastShown : phase_.is<Phase::Idle>();
    if (own && !phase_.is<Phase::Failed>() && !phase_.is<Phase::Asking>())
        setPhase(Phase::idle());
}

} // namespace kalto
