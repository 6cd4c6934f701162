#pragma once

#include "core/base/Date.h"
#include "core/recordings/Recording.h"

#include <QByteArray>
#include <QHashFunctions>
#include <QJsonObject>
#include <QString>
#include <QTimeZone>
#include <QUrl>
#include <array>
#include <map>
#include <optional>
#include <vector>

namespace kalto {

// A participant of a meeting.
struct Person {
    QString email; // lower-case; holds "@" when read from a reply
    std::optional<QString> name;
    std::optional<QUrl> photo; // always https when read from a reply

    QString shown() const { return name ? *name : email; }
    // Reads one participant object; no value when "email" is not a text holding "@".
    static std::optional<Person> of(const QJsonObject &object);

    bool operator==(const Person &) const = default;
};

size_t qHash(const Person &person, size_t seed = 0);

// One calendar meeting.
struct NextMeeting {
    QString title;
    Date start;
    Date end; // later than start when read from a reply
    std::optional<QUrl> link;
    std::optional<QString> kaltoEventId;
    std::vector<QString> guests;
    std::vector<Person> people;

    const std::optional<QUrl> &joinURL() const { return link; }

    // Reads the body of the next-meeting reply ({"meeting": {...}}).
    static std::optional<NextMeeting> of(const QByteArray &body);
    // Reads one meeting object, as found under "meeting".
    static std::optional<NextMeeting> ofObject(const QJsonObject &meeting);

    // Whether a call at `at` with this join address belongs to the meeting: the same host and path
    // as its link, or from 600 seconds before the start until the end.
    bool matches(Date at, const std::optional<QUrl> &joinUrl) const;
    // The start, when the meeting has not started yet and the join address is its link (host and
    // path compared without letter case).
    std::optional<Date> startsLater(const std::optional<QUrl> &joinUrl, Date now) const;
    bool over(Date now) const { return end <= now; }
    bool started(Date now) const { return start <= now; }
    // The meeting's page on the service: the meetings address with the path
    // "/app/scheduling/day/YYYY-MM-DD[/event/ID]" (the day of the start in `zone`), no query, no fragment.
    std::optional<QUrl> scheduleURL(const QUrl &meetingsUrl, const QTimeZone &zone) const;

    static constexpr double earlySec = 600.0;

    bool operator==(const NextMeeting &) const = default;
};

// The key of a meeting the user chose not to record: whole seconds of the start, a line feed, the title.
QString skipKey(const NextMeeting &meeting);

// One row of the coming meetings.
struct UpcomingMeeting {
    NextMeeting meeting;
    int guestCount = 0; // never less than meeting.guests.size() when read from a reply

    // The start in seconds since 1970 in its shortest form ("1700000000.0"), a line feed, the title.
    QString id() const;
    // Reads the body of the coming-meetings reply ({"meetings": [...]}).
    static std::optional<std::vector<UpcomingMeeting>> list(const QByteArray &body);

    bool operator==(const UpcomingMeeting &) const = default;
};

// The state of the service's notes for one recorded meeting.
struct MeetingNotes {
    enum class Kind { ready, writing, none };
    Kind kind = Kind::none;
    int nextSteps = 0; // meaningful for ready

    static MeetingNotes ready(int nextSteps) { return MeetingNotes{Kind::ready, nextSteps}; }
    static MeetingNotes writing() { return MeetingNotes{Kind::writing, 0}; }
    static MeetingNotes none() { return MeetingNotes{Kind::none, 0}; }

    bool operator==(const MeetingNotes &) const = default;
};

// What the titles call returns, by service meeting id.
struct RecentInfo {
    std::map<QString, QString> titles;
    std::map<QString, MeetingNotes> notes;

    static std::optional<RecentInfo> of(const QByteArray &body);

    bool operator==(const RecentInfo &) const = default;
};

// This week's saved recordings (the week starts on Monday in the given zone).
struct WeekCount {
    int calls = 0;
    double seconds = 0.0;
    std::array<int, 7> days{}; // Monday first

    static WeekCount of(const std::vector<Recording> &recordings, Date now, const QTimeZone &zone);

    bool operator==(const WeekCount &) const = default;
};

} // namespace kalto
