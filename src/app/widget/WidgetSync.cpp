/*
 * Keeps a snapshot file for the desktop widget in step with the model and carries the widget's
 * requests back. A model change starts a pause, after which `write` builds a snapshot, stores it
 * and sends a reload signal over D-Bus. In the other direction a D-Bus signal reaches `heard`,
 * becomes an "interface.member" name, and `receive` runs the action `listen` stored under it. The
 * constructor registers the actions and writes a first snapshot, so the file need not wait for a
 * change.
 */
#include "app/widget/WidgetSync.h"

#include "app/widget/MeetingFacts.h"
#include "engine/system/SystemClock.h"
#include "engine/text/Log.h"

#include <QDBusMessage>
#include <QDir>
#include <QFile>

namespace kalto {

namespace {

// These limits count the rows put into the snapshot, not the model's entries looked at.
constexpr std::size_t upcomingShown = 4;
constexpr std::size_t recentShown = 3;

// The snapshot holds meeting titles and guests: the folder and the file are the user's alone.
void keepPrivate(const QString &path) {
    // The owner's execute right is what lets the folder be entered; `write` gives the file itself
    // read and write rights alone.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
}

} // namespace

WidgetSync::WidgetSync(Model &model, QObject *parent) : WidgetSync(model, Options(), parent) {}

WidgetSync::WidgetSync(Model &model, Options options, QObject *parent)
    : QObject(parent), model_(model), options_(std::move(options)) {
    // Must come before the first `write` below, which already asks the clock for the time.
    if (!options_.clock)
        options_.clock = std::make_shared<SystemClock>();
    QObject::connect(&model_, &Model::changed, this, &WidgetSync::changed);
    // A stop request that arrives with no capture running is ignored.
    listen(WidgetSnapshot::stopMember, [](Model &m) {
        if (m.capturing())
            m.stopAndSave(stopReason);
    });
    listen(WidgetSnapshot::recordMember, [this](Model &m) {
        if (m.capturing() || !options_.recordNow)
            return;
        // A clock set back meanwhile does not hold the requests up.
        const Date now = options_.clock->now();
        // Drops a request that follows the last accepted one within `recordPause`. A dropped
        // request does not move `recorded_`, so repeated requests cannot extend the pause.
        if (recorded_ && now >= *recorded_ && now.secondsSince(*recorded_) < recordPause)
            return;
        recorded_ = now;
        options_.recordNow(m);
    });
    write();
}

WidgetSync::~WidgetSync() {
    // Ends a pause that `writeLater` may still be waiting in.
    cancel_.cancel();
}

void WidgetSync::listen(const QString &member, std::function<void(Model &)> action) {
    const QString interface = WidgetSnapshot::dbusInterface();
    // Stored before the bus is tried, so `receive` can run the action by name even without a
    // connection. The key must be built just as `heard` builds it.
    handlers_[interface + u'.' + member] = std::move(action);
    // From any sender and path: whoever can reach the user's session bus is the user.
    listening_ =
        options_.bus.isConnected() &&
        options_.bus.connect(QString(), QString(), interface, member, this, SLOT(heard(QDBusMessage))) &&
        listening_;
}

void WidgetSync::heard(const QDBusMessage &message) {
    if (message.interface().isEmpty() || message.member().isEmpty())
        return;
    receive(message.interface() + u'.' + message.member());
}

void WidgetSync::receive(const QString &name) {
    if (name.isEmpty())
        return;
    // Names without a handler are logged too, then ignored.
    Log::write(QStringLiteral("widget: ") + name);
    if (const auto handler = handlers_.find(name); handler != handlers_.end())
        handler->second(model_);
}

// Gathers bursts: the first change starts the pause and the ones during it return here, so five
// changes within one interval lead to one write.
void WidgetSync::changed() {
    if (pending_)
        return;
    pending_ = true;
    writeLater();
}

QCoro::Task<void> WidgetSync::writeLater() {
    // Copied into the coroutine before it suspends, because this object may be destroyed during
    // the sleep. Until `alive` has been checked no member may be touched.
    const std::weak_ptr<int> alive = life_;
    const std::shared_ptr<IClock> clock = options_.clock;
    const CancelToken cancel = cancel_;
    try {
        co_await clock->sleep(interval, cancel);
    } catch (...) {
        co_return; // the bridge went away
    }
    if (alive.expired() || cancel.cancelled())
        co_return;
    // Whatever changed during the pause is in the Model now: one write covers it all.
    pending_ = false;
    // `pending_` is already false here, so a change announced during the write starts a new pause
    // instead of being lost.
    write();
}

// The order matters: the file is stored and its rights are set before the reload signal goes out,
// so a listener that reads at once finds the new content.
void WidgetSync::write() {
    const WidgetSnapshot snap = snapshot(model_, options_.clock->now(), options_.zone);
    const std::optional<QString> &folder = options_.folder;
    if (folder && !folder->isEmpty()) {
        if (QDir().mkpath(*folder))
            keepPrivate(*folder);
    }
    // A failed write ends here, with neither a reload signal nor `wrote`.
    if (!snap.write(folder))
        return;
    QFile::setPermissions(*folder + u'/' + WidgetSnapshot::fileName,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    if (options_.bus.isConnected())
        options_.bus.send(QDBusMessage::createSignal(
            WidgetSnapshot::dbusPath(), WidgetSnapshot::dbusInterface(), WidgetSnapshot::reloadMember));
    Q_EMIT wrote();
}

// Three names starting with Ann give "Ann + 2"; a single name stands alone, and no names give no
// text.
std::optional<QString> WidgetSync::guestsText(const std::vector<QString> &names) {
    if (names.empty())
        return std::nullopt;
    if (names.size() == 1)
        return names.front();
    return names.front() + QStringLiteral(" + ") + QString::number(names.size() - 1);
}

WidgetSnapshot::Meeting WidgetSync::convert(const NextMeeting &meeting,
                                            const std::optional<QUrl> &meetingsUrl, const QTimeZone &zone) {
    WidgetSnapshot::Meeting out;
    out.title = meeting.title;
    out.start = meeting.start;
    out.end = meeting.end;
    out.joinURL = meeting.link;
    if (meeting.link) {
        std::optional<QString> service;
        // The path is asked first here, unlike in `serviceName`: a "/meet/" link counts as "Kalto"
        // whatever its host.
        if (meeting.link->path().startsWith(QLatin1String("/meet/")))
            service = QStringLiteral("Kalto");
        else
            service = serviceName(*meeting.link);
        if (service && !service->isEmpty())
            out.service = service;
    }
    if (meetingsUrl)
        out.openURL = meeting.scheduleURL(*meetingsUrl, zone);
    std::vector<QString> names;
    for (const Person &person : peopleOf(meeting))
        names.push_back(person.shown());
    out.guests = guestsText(names);
    return out;
}

WidgetSnapshot WidgetSync::snapshot(const Model &model, Date now, const QTimeZone &zone) {
    WidgetSnapshot snap;
    snap.language = model.language();
    snap.ready = model.ready();
    // The start comes from the phase and the title from the model's recording, which may be
    // absent; the snapshot then has a start without a title.
    if (const auto *recording = model.phase().as<Phase::Recording>()) {
        snap.recordingSince = recording->since;
        if (model.recording())
            snap.recordingTitle = model.recording()->title;
    }

    const std::optional<Me> me = model.me();
    const std::optional<QUrl> meetingsUrl = me ? me->meetingsUrl : std::nullopt;
    const std::optional<NextMeeting> &next = model.next();
    // A meeting ending exactly now counts as over. The model may still hold it as its next one, so
    // it is left out here.
    if (next && next->end > now)
        snap.next = convert(*next, meetingsUrl, zone);
    if (const auto &upcoming = model.upcoming()) {
        for (const UpcomingMeeting &coming : *upcoming) {
            // Measured on the rows kept, so skipped meetings use up no place: if the first of five
            // current entries is the next meeting, the other four are all shown.
            if (snap.upcoming.size() == upcomingShown)
                break;
            const NextMeeting &meeting = coming.meeting;
            if (!(meeting.end > now))
                continue;
            // Compared with the Model's next meeting even once it has ended.
            if (next && meeting.start == next->start && meeting.title == next->title)
                continue;
            snap.upcoming.push_back(convert(meeting, meetingsUrl, zone));
        }
    }

    const std::vector<Recording> recent = model.recent();
    for (std::size_t i = 0; i < recent.size() && i < recentShown; ++i) {
        const Recording &recording = recent[i];
        WidgetSnapshot::Recent row;
        row.title = recording.title;
        // Without `begun` there is no meeting id to look up notes or a page with, so the row
        // carries its title alone.
        if (recording.begun) {
            const QString &meetingId = recording.begun->meetingId;
            const auto notes = model.notes().find(meetingId);
            if (notes != model.notes().end() && notes->second.kind == MeetingNotes::Kind::ready) {
                row.nextSteps = notes->second.nextSteps;
                row.notesReady = true;
            }
            // The recording's page on its own account, as opening it from the app does; the active
            // account's when the recording's account is gone or has no profile.
            std::optional<Me> profile;
            if (recording.connectionId)
                for (const Model::Connection &account : model.accounts())
                    if (account.id == *recording.connectionId) {
                        profile = account.me;
                        break;
                    }
            if (!profile)
                profile = me;
            // With no profile from either account the row stays, without a link.
            if (profile)
                row.openURL = profile->meetingURL(meetingId);
        }
        snap.recent.push_back(row);
    }

    // Counted over all the model's recordings, not the few rows above, and with the same `now`
    // that decided which meetings are over.
    const WeekCount week = WeekCount::of(model.recordings(), now, zone);
    snap.week.assign(week.days.begin(), week.days.end());
    snap.updatedAt = now;
    return snap;
}

} // namespace kalto
