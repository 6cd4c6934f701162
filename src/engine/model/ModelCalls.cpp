// The Model's reaction to calls and the life of a recording: asking, deferring to the meeting's
// start, starting, stopping (10 seconds or more is kept and saved), discarding and joining.
#include "engine/model/Model.h"

#include "core/calls/CallTitles.h"
#include "engine/text/Log.h"

#include <QPointer>
#include <QTimeZone>
#include <QUuid>

namespace kalto {

namespace {

QString ownerText(const AudioOwner &owner) {
    return owner.isBrowser() ? QStringLiteral("browser")
                             : QStringLiteral("app(") + callAppText(owner.app) + u')';
}

QString eventText(const CallEvent &event) {
    QString kind;
    switch (event.kind) {
    case CallEvent::Kind::started:
        kind = QStringLiteral("started");
        break;
    case CallEvent::Kind::changed:
        kind = QStringLiteral("changed");
        break;
    case CallEvent::Kind::ended:
        return QStringLiteral("ended");
    }
    if (!event.call)
        return kind;
    const Call &call = *event.call;
    return kind + u'(' + callAppText(call.app) + QStringLiteral(", link ") +
           (call.joinUrl ? call.joinUrl->toString() : QStringLiteral("none")) + QStringLiteral(", ") +
           (call.sure ? QStringLiteral("sure") : QStringLiteral("not sure")) + QStringLiteral(", owner ") +
           ownerText(call.owner) + u')';
}

constexpr double joinedTrustSec = 600.0; // a link opened from the app is the call's link this long

QString utcText(Date at) {
    return QDateTime::fromMSecsSinceEpoch(static_cast<qint64>(at.ms), QTimeZone::utc())
               .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")) +
           QStringLiteral(" +0000");
}

QString errorText(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError &e) {
        return e.detail();
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("unknown error");
    }
}

bool isScreenRefusal(const std::exception_ptr &error) {
    try {
        std::rethrow_exception(error);
    } catch (const CaptureError &e) {
        return e.refusal().has_value();
    } catch (...) {
        return false;
    }
}

} // namespace

std::optional<QUrl> Model::linkOf(const Call &call) const {
    if (call.joinUrl)
        return call.joinUrl;
    if (joined_ && deps_.clock->now().secondsSince(joined_->at) < joinedTrustSec)
        return joined_->url;
    return std::nullopt;
}

bool Model::skippedNow(const Call &call) const {
    return next_ && skipped_.count(skipKey(*next_)) > 0 && next_->matches(deps_.clock->now(), linkOf(call));
}

void Model::askAbout(const Call &call) {
    setPhase(Phase::asking(call));
}

void Model::handle(const CallEvent &event) {
    onMainThread();
    Log::write(QStringLiteral("call: ") + eventText(event));
    switch (event.kind) {
    case CallEvent::Kind::started: {
        if (!ready() || recording_ || !event.call)
            return;
        const Call &call = *event.call;
        // Whatever the call, the user chose not to record its meeting: asked at once.
        if (askIfSkipped(call))
            return;
        if (call.sure) {
            decide(call);
        } else if (call.owner.isBrowser()) {
            askUnlessKalto(call);
        } else {
            askAbout(call);
        }
        return;
    }
    case CallEvent::Kind::changed: {
        if (!event.call)
            return;
        const Call &call = *event.call;
        if (recording_) {
            Recording &current = *recording_;
            current.app = call.app;
            if (call.joinUrl)
                current.joinUrl = call.joinUrl;
            const std::optional<Me> profile = me();
            current.title = callTitle(current.at, current.joinUrl, next_,
                                      profile ? QStringView(profile->locale) : QStringView(u"en"));
            const Recording updated = current;
            store_->update(updated.id, [&updated](Recording &stored) {
                stored.app = updated.app;
                stored.joinUrl = updated.joinUrl;
                stored.title = updated.title;
            });
        } else if (phase_.is<Phase::Asking>()) {
            if (autoRecord_ && !skippedNow(call))
                startWhenDue(call);
            else
                askAbout(call);
        } else if (waiting_) {
            waiting_->call = call;
        } else if (askChecking_ && ready()) {
            // The browser's page was recognised while its tabs were being read: decide on the
            // recognised call as a fresh one, so that it is neither dropped nor asked twice.
            askChecking_.reset();
            decide(call);
        }
        return;
    }
    case CallEvent::Kind::ended:
        if (waiting_)
            Log::write(QStringLiteral("call: ended before its meeting started, nothing recorded"));
        waiting_.reset();
        if (recording_) {
            stopAndSave(QStringLiteral("the call ended"));
            return;
        }
        if (phase_.is<Phase::Asking>())
            setPhase(Phase::idle());
        return;
    }
}

bool Model::askIfSkipped(const Call &call) {
    if (!skippedNow(call))
        return false;
    Log::write(QStringLiteral("call: its meeting is skipped, asking"));
    askAbout(call);
    return true;
}

void Model::decide(const Call &call) {
    if (askIfSkipped(call))
        return;
    if (autoRecord_) {
        startWhenDue(call);
    } else {
        askAbout(call);
    }
}

void Model::startWhenDue(const Call &call) {
    const std::optional<QUrl> link = linkOf(call);
    if (next_) {
        if (const std::optional<Date> at = next_->startsLater(link, deps_.clock->now())) {
            Log::write(QStringLiteral("call: on the next meeting's link before it starts, recording at ") +
                       utcText(*at));
            if (phase_.is<Phase::Asking>())
                setPhase(Phase::idle());
            waiting_ = Waiting{call, *at};
            return;
        }
    }
    start(call);
}

void Model::askUnlessKalto(const Call &call) {
    std::set<QString> hosts;
    for (const Connection &account : accounts_)
        if (account.me && account.me->meetingsUrl && !account.me->meetingsUrl->host().isEmpty())
            hosts.insert(account.me->meetingsUrl->host().toLower());
    askChecking_ = call;
    spawn(askTask(call, std::move(hosts)), QStringLiteral("ask"));
}

QCoro::Task<void> Model::askTask(Call call, std::set<QString> hosts) {
    const Alive alive = this->alive();
    const std::shared_ptr<IBrowserTabs> tabs = deps_.browserTabs;
    const QStringList addresses = co_await tabs->addresses();
    if (!alive)
        co_return;
    // A recognised call decided meanwhile has taken this check over.
    if (askChecking_ != std::optional<Call>(call))
        co_return;
    askChecking_.reset();
    for (const QString &address : addresses) {
        if (isKaltoPage(address, hosts)) {
            Log::write(QStringLiteral("call: on an Kalto page, not asked"));
            co_return;
        }
    }
    Log::write(QStringLiteral("call: asking"));
    if (recording_ || deps_.watcher->current() != std::optional<Call>(call))
        co_return;
    askAbout(call);
}

void Model::startIfDue() {
    onMainThread();
    if (!waiting_ || deps_.clock->now() < waiting_->until)
        return;
    const Call call = waiting_->call;
    waiting_.reset();
    if (recording_ || !deps_.watcher->current())
        return;
    // The user may have chosen not to record the meeting after the call was deferred.
    if (askIfSkipped(call))
        return;
    Log::write(QStringLiteral("call: its meeting started, recording"));
    start(call);
}

void Model::start(const Call &call) {
    if (recording_)
        return;
    refreshPermissions();
    if (!ready()) {
        if (onShowWelcome)
            onShowWelcome();
        return;
    }
    const Date at = deps_.clock->now();
    const std::optional<QUrl> link = linkOf(call);
    // The call's own link, as the watcher saw it; the recording may take a joined meeting's instead.
    Log::write(QStringLiteral("start: ") + callAppText(call.app) + QStringLiteral(" owner ") +
               ownerText(call.owner) + QStringLiteral(" link ") +
               (call.joinUrl ? call.joinUrl->toString() : QStringLiteral("none")) +
               QStringLiteral(" video ") +
               (recordScreen_ ? QStringLiteral("true") : QStringLiteral("false")));
    const QString id = QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const std::optional<Me> profile = me();
    const QString title =
        callTitle(at, link, next_, profile ? QStringView(profile->locale) : QStringView(u"en"));
    Recording recording = Recording::make(id, title, call.app, at, link);
    recording.connectionId = activeId_;
    // The account as the service knows it, to find it again if its connection is replaced. Without
    // an email the person is not known, and no other connection may stand in for this one.
    if (profile && profile->email && !profile->email->isEmpty())
        recording.account = AccountRef{profile->app, *profile->email};
    recording_ = recording;
    store_->put(recording);
    std::shared_ptr<ICapture> capture =
        deps_.captures->make(store_->videoURL(id).toLocalFile(), recordScreen_);
    // Called on the capture's thread: the stop runs on the Model's, and only for this capture.
    const QPointer<Model> self(this);
    const std::weak_ptr<ICapture> weak = capture;
    capture->setOnBroken([self, weak](CaptureBreak why) {
        QMetaObject::invokeMethod(
            self.data(),
            [self, weak, why] {
                if (self)
                    self->onBroken(weak, why);
            },
            Qt::QueuedConnection);
    });
    capture_ = capture;
    setPhase(Phase::recording(at));
    recordingCall_ = call;
    spawn(startTask(std::move(capture), call, id), QStringLiteral("start"));
}

void Model::onBroken(const std::weak_ptr<ICapture> &from, CaptureBreak why) {
    const std::shared_ptr<ICapture> broken = from.lock();
    if (!broken || broken != capture_)
        return;
    switch (why) {
    case CaptureBreak::streamStopped:
        stopAndSave(QStringLiteral("the capture stopped (permission or screen gone)"));
        return;
    case CaptureBreak::soundServerGone:
        stopAndSave(QStringLiteral("the sound server went away"));
        return;
    case CaptureBreak::diskFull:
        stopAndSave(QStringLiteral("the disk is full"));
        return;
    case CaptureBreak::writeFailed:
        stopAndSave(QStringLiteral("the recording file cannot be written"));
        return;
    }
}

QCoro::Task<void> Model::startTask(std::shared_ptr<ICapture> capture, Call call, QString id) {
    const Alive alive = this->alive();
    const std::shared_ptr<ITargeting> targeting = deps_.targeting;
    const std::shared_ptr<IScreenAccess> screen = deps_.screenAccess;
    std::exception_ptr error;
    try {
        const TargetChoice choice = co_await targeting->target(call);
        if (!alive || capture_ != capture)
            co_return;
        Log::write(QStringLiteral("recording: ") + targeting->describe(choice.target));
        const std::optional<ScreenContent> content = co_await screen->content(true);
        if (!alive || capture_ != capture)
            co_return;
        capture->setDisplays(content ? content->displays : QList<ScreenDisplay>());
        co_await capture->begin(choice.target, choice.own);
        // Stopped or discarded while it began: the stream that just started is ended too.
        if (alive && capture_ != capture)
            co_await capture->end();
        co_return;
    } catch (...) {
        error = std::current_exception();
    }
    if (!alive)
        co_return;
    Log::write(QStringLiteral("start failed: ") + errorText(error));
    // The screen refused: the gate closes, whoever holds the capture now.
    if (isScreenRefusal(error))
        screen->block();
    // A capture that a stop or a discard took meanwhile is theirs to finish.
    if (capture_ != capture)
        co_return;
    capture_.reset();
    recordingCall_.reset();
    recording_.reset();
    store_->remove(id);
    setPhase(Phase::idle());
    refreshPermissions();
    if (!ready() && onShowWelcome)
        onShowWelcome();
}

void Model::recordNow() {
    onMainThread();
    if (const std::optional<Call> watched = deps_.watcher->current()) {
        start(*watched);
        return;
    }
    // A request while the browsers are being looked at is the same request.
    if (lookingForPage_)
        return;
    lookingForPage_ = true;
    spawn(recordPageTask(), QStringLiteral("record now"));
}

QCoro::Task<void> Model::recordPageTask() {
    const Alive alive = this->alive();
    const std::shared_ptr<ICallWatcher> watcher = deps_.watcher;
    std::optional<CallPage> page;
    try {
        page = co_await watcher->callPage();
    } catch (...) {
        if (alive)
            lookingForPage_ = false;
        throw;
    }
    if (!alive)
        co_return;
    lookingForPage_ = false;
    if (page)
        start(Call{page->app, page->joinUrl, true, AudioOwner::browser()});
    else
        start(noCall());
}

void Model::notNow() {
    onMainThread();
    ++hideRun_; // a pending return from saved to idle does nothing now
    setPhase(Phase::idle());
}

void Model::stopAndSave(const QString &reason) {
    onMainThread();
    if (!capture_ || !recording_)
        return;
    Log::write(QStringLiteral("stop: ") + reason);
    std::shared_ptr<ICapture> capture = std::move(capture_);
    Recording recording = *recording_;
    capture_.reset();
    recording_.reset();
    recordingCall_.reset();
    setPhase(Phase::saving(0));
    endingStarted(recording.id);
    spawn(stopTask(std::move(capture), std::move(recording)), QStringLiteral("stop"));
}

QCoro::Task<void> Model::stopTask(std::shared_ptr<ICapture> capture, Recording recording) {
    const Alive alive = this->alive();
    std::optional<ICapture::Result> result;
    try {
        result = co_await capture->end();
    } catch (...) {
        if (alive)
            Log::write(QStringLiteral("stop failed: ") + errorText(std::current_exception()));
    }
    if (!alive)
        co_return;
    if (!result) {
        // The capture could not say how long it ran: its file tells. Whatever it holds is kept and
        // offered for saving now, as an unsaved recording.
        const std::optional<std::optional<double>> measured =
            co_await measure(deps_.media, store_->videoURL(recording.id).toLocalFile());
        if (!alive)
            co_return;
        ICapture::Result held{recording.durationSec, recording.turns};
        if (measured && *measured)
            held.durationSec = **measured;
        storeEnded(recording.id, held);
        endingFinished(recording.id);
        setRecordings(storedRecordings());
        showSaving(Phase::failed(recording.id, SaveError::failed));
        co_return;
    }
    if (result->durationSec >= shortestKeptSec) {
        Log::write(QStringLiteral("recorded ") +
                   QString::number(static_cast<long long>(result->durationSec)) + QStringLiteral(" s, ") +
                   QString::number(result->turns.size()) + QStringLiteral(" turns, ") +
                   QString::number(store_->videoBytes(recording.id) / 1000000) + QStringLiteral(" MB"));
        storeEnded(recording.id, *result);
        // Kept for the next launch from here: a quit waits no longer.
        endingFinished(recording.id);
        // The stored record, with whatever else changed while the capture ended, and with the
        // capture's length and turns even when the store could not keep them.
        co_await save(completed(store_->get(recording.id).value_or(recording)));
    } else {
        Log::write(QStringLiteral("dropped: ") +
                   QString::number(static_cast<long long>(result->durationSec)) +
                   QStringLiteral(" s, a microphone test"));
        store_->remove(recording.id);
        endingFinished(recording.id);
        // A recording started meanwhile keeps its phase.
        if (!capture_)
            setPhase(Phase::idle());
    }
}

void Model::discard() {
    onMainThread();
    if (!capture_ || !recording_)
        return;
    std::shared_ptr<ICapture> capture = std::move(capture_);
    Recording recording = *recording_;
    capture_.reset();
    recording_.reset();
    recordingCall_.reset();
    Log::write(QStringLiteral("deleted by hand"));
    // The record goes at once, so that a quit or a crash while the capture ends never leaves it
    // for the next launch to save; the video goes once the capture let go of it.
    store_->removeRecord(recording.id);
    endingStarted(recording.id);
    spawn(discardTask(std::move(capture), std::move(recording)), QStringLiteral("discard"));
}

QCoro::Task<void> Model::discardTask(std::shared_ptr<ICapture> capture, Recording recording) {
    const Alive alive = this->alive();
    try {
        co_await capture->end();
    } catch (...) {
        // Deleted all the same.
    }
    if (!alive)
        co_return;
    store_->remove(recording.id);
    endingFinished(recording.id);
    if (!capture_)
        setPhase(Phase::idle());
}

void Model::join(const NextMeeting &meeting) {
    onMainThread();
    if (!meeting.link) {
        openInKalto(meeting);
        return;
    }
    joined_ = Joined{*meeting.link, deps_.clock->now()};
    deps_.urls->open(*meeting.link);
}

} // namespace kalto
