// The Model's one-second clock and the tray item's room.
#include "engine/model/Model.h"

#include "core/base/Text.h"
#include "engine/system/MenuBarIcon.h"
#include "engine/text/Log.h"
#include "engine/text/NextMeetingLabel.h"

namespace kalto {

namespace {

constexpr double noRoomExpirySec = 900.0;
constexpr double recordingLimitSec = 28800.0;

QString iconLine(bool hidden, const std::optional<QRectF> &frame) {
    return QStringLiteral("menu bar icon ") + (hidden ? QStringLiteral("hidden") : QStringLiteral("shown")) +
           QStringLiteral(" at ") + MenuBarIcon::frameText(frame);
}

} // namespace

QString Model::meetingKey(const NextMeeting &meeting) {
    return meeting.title + u'|' + text::shortestDecimal(meeting.start.seconds());
}

void Model::tickClock() {
    onMainThread();
    setNow(deps_.clock->now());
    // A saved mark the disk refused is written as soon as the disk takes it.
    writeSavedMarks();
    startIfDue();
    const int t = ++ticks_;
    const bool even = t % 2 == 0;
    // The tray is probed on even ticks only (the fourth is one of them).
    const MenuBarProbeInput tray = even ? deps_.menuBar->probe() : MenuBarProbeInput{};

    if (t == 4)
        Log::write(iconLine(MenuBarIcon::hidden(tray), MenuBarIcon::frame(tray)));
    if (even)
        noRoomChecks_ = MenuBarIcon::noRoom(tray) ? noRoomChecks_ + 1 : 0;
    if (noRoomFor_ && now_.secondsSince(noRoomFor_->at) >= noRoomExpirySec)
        setNoRoomFor(std::nullopt);

    if (even && noRoomChecks_ >= 2 && barShowsTitle()) {
        const QString key = meetingKey(*next_);
        const int times = noRoomFor_ && noRoomFor_->key == key ? noRoomFor_->times + 1 : 1;
        setNoRoomFor(NoRoom{key, times, now_});
        noRoomChecks_ = 0;
        Log::write(QStringLiteral("menu bar: no room for the meeting name at ") +
                   MenuBarIcon::frameText(MenuBarIcon::frame(tray)) + QStringLiteral(", ") +
                   (times < 2 ? QStringLiteral("shorter name") : QStringLiteral("countdown only")));
    } else if (even && (noRoomChecks_ == 0 || !barShowsTitle())) {
        const bool hidden = MenuBarIcon::hidden(tray);
        if (hidden != iconHidden_) {
            setIconHidden(hidden);
            Log::write(iconLine(hidden, MenuBarIcon::frame(tray)));
            if (onIconHidden)
                onIconHidden(hidden);
        }
    }

    // While a capture runs, its recording's start counts, whatever another task made of the phase.
    if (capture_ && recording_) {
        if (now_.secondsSince(recording_->at) >= recordingLimitSec)
            stopAndSave(QStringLiteral("8 hours"));
    } else if (const auto *recording = phase_.as<Phase::Recording>()) {
        if (now_.secondsSince(recording->since) >= recordingLimitSec)
            stopAndSave(QStringLiteral("8 hours"));
    }

    if (t % 3 == 0 && capture_ && recordingCall_)
        spawn(follow(deps_.targeting, *recordingCall_, capture_), QStringLiteral("follow"));

    if (!signedIn_)
        return;
    // At most one refresh of the next meeting in flight: while the known meeting is over, one a tick
    // would pile up and late replies could bring back a stale meeting.
    const bool nextDue = t % 60 == 1 || (next_ && next_->end <= now_);
    if (nextDue && nextRuns_ == 0)
        spawn(refreshNext(), QStringLiteral("next meeting"));
    if (t % 300 == 5)
        spawn(refreshUpcoming(), QStringLiteral("coming meetings"));
    if (t % 60 == 30) {
        const bool writing = std::any_of(notes_.begin(), notes_.end(), [](const auto &entry) {
            return entry.second.kind == MeetingNotes::Kind::writing;
        });
        if (writing)
            spawn(refreshTitles(), QStringLiteral("titles"));
    }
}

QCoro::Task<void> Model::follow(std::shared_ptr<ITargeting> targeting, Call call,
                                std::shared_ptr<ICapture> capture) {
    // Holds the targeting and the capture until the re-aim is over.
    co_await targeting->follow(std::move(call), std::move(capture));
}

int Model::barTitleLength(const NextMeeting &meeting) const {
    if (noRoomFor_ && noRoomFor_->key == meetingKey(meeting)) {
        const auto &lengths = NextMeetingLabel::barTitleLengths;
        return noRoomFor_->times >= 0 && std::size_t(noRoomFor_->times) < lengths.size()
                   ? lengths[std::size_t(noRoomFor_->times)]
                   : 0;
    }
    return NextMeetingLabel::barTitleLengths.front();
}

std::optional<QString> Model::barLabel() const {
    if (!next_)
        return std::nullopt;
    return NextMeetingLabel::bar(*next_, now_, barTitleLength(*next_));
}

bool Model::barShowsTitle() const {
    if (phase_.is<Phase::Recording>() || !next_)
        return false;
    const std::optional<QString> label = barLabel();
    if (!label)
        return false;
    const std::optional<QString> bare = NextMeetingLabel::bar(*next_, now_, 0);
    return !bare || *label != *bare;
}

void Model::screensChanged() {
    onMainThread();
    setNoRoomFor(std::nullopt);
    noRoomChecks_ = 0;
}

} // namespace kalto
