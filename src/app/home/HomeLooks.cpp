/*
 * Chooses the wording, colours and rows for the home window's status pill, meetings, recordings
 * and week card. The functions keep no state and take the current time as an argument, so views
 * may call them in any order. Where several cases could apply, the first test that matches wins,
 * which makes the order of the tests the order of priority. Missing values lead to a shorter
 * result or a fallback text.
 */
#include "app/home/HomeLooks.h"

#include "app/style/Palette.h"
#include "app/widget/MeetingFacts.h"
#include "core/base/TimeText.h"
#include "engine/text/Language.h"

#include <algorithm>
#include <cmath>

namespace kalto::home {

namespace {
// The days' letters, Monday first.
constexpr const char *dayKeys[7] = {Language::key("homeDay0"), Language::key("homeDay1"),
                                    Language::key("homeDay2"), Language::key("homeDay3"),
                                    Language::key("homeDay4"), Language::key("homeDay5"),
                                    Language::key("homeDay6")};
} // namespace

// The phase outranks the setting: `autoRecord` matters only when nothing has failed and nothing is
// being saved or recorded.
PillLook pillLook(const Phase &phase, bool autoRecord) {
    if (phase.is<Phase::Failed>())
        return {Language::text(QStringLiteral("homeNotSaved")), Palette::warning(), Palette::warningSoft()};
    if (const auto *saving = phase.as<Phase::Saving>()) {
        // Cut, not rounded: 0.756 shows 75, and 100 appears only once the fraction reaches 1. NaN
        // and infinity show 0. The clamp keeps the cast within the range of int, outside which it
        // is undefined; it does not limit the value to 0–100.
        const double percent = std::trunc(saving->fraction * 100);
        const int shown = std::isfinite(percent) ? static_cast<int>(std::clamp(percent, -1e9, 1e9)) : 0;
        return {Language::format(QStringLiteral("savingPercent %d"), {shown}), Palette::inkSoft(),
                Palette::plate()};
    }
    if (phase.is<Phase::Recording>())
        return {Language::text(QStringLiteral("homeRecording")), Palette::danger(), Palette::dangerSoft()};
    if (autoRecord)
        return {Language::text(QStringLiteral("homeReady")), Palette::success(), Palette::successSoft()};
    return {Language::text(QStringLiteral("homeAsks")), Palette::inkSoft(), Palette::plate()};
}

QString footerText(const QString &version) {
    return Language::format(QStringLiteral("homeVersion %@"), {version});
}

NowKind nowKind(const Phase &phase, const std::optional<NextMeeting> &next, Date now) {
    if (phase.is<Phase::Recording>())
        return NowKind::live;
    // A meeting that has begun still counts as next until it ends; at the exact end time it no
    // longer does.
    if (next && next->end > now)
        return NowKind::next;
    return NowKind::none;
}

QString joinLabel(const QUrl &link) {
    // Tested before the service's name, so a link with such a path gets the call's own label even
    // when serviceName() would know it.
    if (link.path().startsWith(QLatin1String("/meet/")))
        return Language::text(QStringLiteral("joinKaltoCall"));
    if (const std::optional<QString> service = serviceName(link))
        return Language::format(QStringLiteral("joinOn %@"), {*service});
    return Language::text(QStringLiteral("joinMeeting"));
}

QString openInKaltoKind(bool hasLink) {
    return hasLink ? QStringLiteral("plain") : QStringLiteral("secondary");
}

SkipLook skipLook(bool skipped, bool autoRecord) {
    // A skip concerns this one meeting and therefore comes before the general setting. Its button
    // is the only one that offers to record.
    if (skipped)
        return {QStringLiteral("pause.circle"), Palette::warning(),
                Language::text(QStringLiteral("homeSkipped")),
                Language::text(QStringLiteral("homeRecordIt"))};
    if (autoRecord)
        return {QStringLiteral("checkmark.circle"), Palette::success(),
                Language::text(QStringLiteral("homeAutoRecords")),
                Language::text(QStringLiteral("homeDontRecord"))};
    return {QStringLiteral("questionmark.circle"), Palette::inkSoft(),
            Language::text(QStringLiteral("homeWillAsk")), Language::text(QStringLiteral("homeDontRecord"))};
}

QString nextGuestLine(const NextMeeting &meeting) {
    std::vector<QString> names;
    for (const Person &person : peopleOf(meeting))
        names.push_back(person.shown());
    // The larger of the two lists counts: with 5 guests and 3 people the line gets 5, so guests
    // without an entry in `people` are not lost.
    const int count = static_cast<int>(std::max(meeting.guests.size(), meeting.people.size()));
    return guestLine(names, count);
}

std::optional<ChipText> notesChip(const MeetingNotes &notes) {
    // There is no default case, so a compiler that warns about unhandled values points here when a
    // kind is added.
    switch (notes.kind) {
    case MeetingNotes::Kind::ready:
        if (notes.nextSteps == 1)
            return ChipText{Language::text(QStringLiteral("homeNotesOneStep")), QStringLiteral("ok")};
        if (notes.nextSteps == 0)
            return ChipText{Language::text(QStringLiteral("homeNotesReady")), QStringLiteral("ok")};
        return ChipText{Language::format(QStringLiteral("homeNotesSteps %d"), {notes.nextSteps}),
                        QStringLiteral("ok")};
    case MeetingNotes::Kind::writing:
        return ChipText{Language::text(QStringLiteral("homeWritingNotes")), QStringLiteral("wait")};
    case MeetingNotes::Kind::none:
        break;
    }
    return std::nullopt;
}

QString recordingDetail(const Recording &recording, Date now, const Place &place) {
    return Language::pattern(QStringLiteral("%@ · %@"),
                             {dayText(recording.at, now, place), durationText(recording.durationSec)});
}

// The tints belong to positions, not people: the same person gets another tint when their place in
// the list changes. faces() also uses the size of this array as its limit.
std::array<QColor, maxFaces> faceTints() {
    return {QColor::fromRgbF(0.54f, 0.43f, 0.35f), QColor::fromRgbF(0.31f, 0.42f, 0.36f),
            QColor::fromRgbF(0.36f, 0.38f, 0.52f)};
}

std::vector<FaceLook> faces(const std::vector<Person> &people) {
    const auto tints = faceTints();
    std::vector<FaceLook> shown;
    for (size_t i = 0; i < people.size() && i < tints.size(); ++i) {
        const Person &person = people[i];
        FaceLook face;
        // The order is the order of trying. With neither a photo nor an avatar address the list
        // stays empty and the initials remain, taken from the email address when there is no name.
        if (person.photo)
            face.pictures.push_back(*person.photo);
        if (const std::optional<QUrl> avatar = gravatarURL(person.email))
            face.pictures.push_back(*avatar);
        face.initials = initials(person.name ? *person.name : person.email);
        face.tint = tints[i];
        shown.push_back(std::move(face));
    }
    return shown;
}

// Keeps the order it is given and counts only the rows that pass. Of seven meetings where the
// first is over and the second is the next one, it returns the third to the sixth and never looks
// at the seventh.
std::vector<UpcomingMeeting> comingRows(const std::optional<std::vector<UpcomingMeeting>> &upcoming,
                                        const std::optional<NextMeeting> &next, Date now) {
    std::vector<UpcomingMeeting> rows;
    if (!upcoming)
        return rows;
    for (const UpcomingMeeting &row : *upcoming) {
        if (row.meeting.end <= now)
            continue;
        // Both must match: another meeting that starts at the same time under a different title
        // keeps its row.
        if (next && row.meeting.start == next->start && row.meeting.title == next->title)
            continue;
        rows.push_back(row);
        if (static_cast<int>(rows.size()) == maxComing)
            break;
    }
    return rows;
}

QString guestCountText(int count) {
    if (count == 1)
        return Language::text(QStringLiteral("homeOnePerson"));
    return Language::format(QStringLiteral("homePeople %d"), {count});
}

// A link whose service is not known adds nothing, and neither does a guest count of 0, so the
// separator appears only between two real parts.
QString meetingDetail(const UpcomingMeeting &row) {
    QStringList parts;
    if (row.meeting.link)
        if (const std::optional<QString> service = serviceName(*row.meeting.link))
            parts.append(*service);
    if (row.guestCount >= 1)
        parts.append(guestCountText(row.guestCount));
    if (parts.isEmpty())
        return Language::text(QStringLiteral("homeInKalto"));
    return parts.join(QStringLiteral(" \u00B7 "));
}

std::array<DayDot, 7> dayDots(const WeekCount &week, Date now, const QTimeZone &zone) {
    // Qt counts Monday as 1 and Sunday as 7, so Monday's index 0 is dayOfWeek() - 1.
    const QDateTime local = localTime(now, zone);
    // On a Wednesday dayOfWeek() is 3 and `today` is 2: indexes 0 and 1 are past, 3 to 6 are
    // later. An invalid local time gives −1.
    const int today = local.isValid() ? local.date().dayOfWeek() - 1 : -1;
    std::array<DayDot, 7> dots;
    for (int i = 0; i < 7; ++i) {
        // Without the `today >= 0` test, an unknown day (−1) would mark all seven days as later.
        // `week.days` is read with the same Monday-first index as the letters.
        dots[size_t(i)] = DayDot{Language::text(QLatin1String(dayKeys[i])), week.days[size_t(i)], today == i,
                                 today >= 0 && today < i};
    }
    return dots;
}

DotLook dotLook(const DayDot &dot) {
    DotLook look;
    look.bold = dot.isToday;
    // Calls come first, even for a later day. Today with calls returns here too, so only its bold
    // letter sets it apart and it gets no ring.
    if (dot.count >= 1) {
        look.fill = Palette::ink();
        look.number = QString::number(dot.count);
        look.numberColour = Qt::white;
        return look;
    }
    // A later day gets a half-transparent disc without text, while a past day or today without
    // calls gets a dash: "none" differs from "not yet".
    if (dot.isLater) {
        look.fill = Palette::plate();
        look.fillOpacity = 0.5;
    } else {
        look.fill = Palette::eggshell();
        look.number = QStringLiteral("\u2013");
        look.numberColour = Palette::faint();
    }
    if (dot.isToday)
        look.ring = 1.5;
    return look;
}

// Built from the finished look rather than the count, so what is spoken cannot differ from what is
// drawn.
QString dotAccessibleName(const DayDot &dot, const DotLook &look) {
    return look.number.isEmpty() ? dot.letter : dot.letter + u' ' + look.number;
}

// Chosen by the number of calls, not their length, so calls adding up to 0 seconds still count.
// The values must stand in the order of the placeholders in the key.
QString weekSummary(const WeekCount &week) {
    if (week.calls == 0)
        return Language::text(QStringLiteral("homeWeekNone"));
    if (week.calls == 1)
        return Language::format(QStringLiteral("homeWeekOne %@"), {hoursText(week.seconds)});
    return Language::format(QStringLiteral("homeWeekMany %d %@"), {week.calls, hoursText(week.seconds)});
}

} // namespace kalto::home
