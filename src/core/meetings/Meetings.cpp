/*
 * Reads the service's JSON replies into meetings, participants, titles and note states, and works
 * out what follows from them: whether a call belongs to a meeting, a meeting's page and keys, and
 * the week's totals. NextMeeting::of and UpcomingMeeting::list both pass through
 * NextMeeting::ofObject, which hands participants to Person::of. A bad required field rejects its
 * object, while a bad optional one is left out. Calendar days go through localDate in the caller's
 * time zone.
 */
#include "core/meetings/Meetings.h"

#include "core/base/Checked.h"
#include "core/base/Json.h"
#include "core/base/Text.h"
#include "core/base/Url.h"

#include <QDateTime>
#include <QJsonArray>
#include <algorithm>
#include <charconv>
#include <cmath>

namespace kalto {

namespace {

// An address from a reply: a text that parses as a URL whose raw scheme is exactly one of `schemes`.
std::optional<QUrl> urlOf(const QJsonValue &value, std::initializer_list<QStringView> schemes) {
    if (!value.isString())
        return std::nullopt;
    // The scheme is tested on the raw text, because QUrl lower-cases the scheme while parsing and
    // would hide how it was written.
    const QString raw = value.toString();
    if (std::none_of(schemes.begin(), schemes.end(), [&](QStringView s) { return url::hasScheme(raw, s); }))
        return std::nullopt;
    QUrl u(raw);
    if (!u.isValid() || u.isEmpty())
        return std::nullopt;
    return u;
}

// A JSON number as an int (truncated), else 0.
int intOf(const QJsonValue &value) {
    if (!value.isDouble())
        return 0;
    // A number that checkedInt cannot convert reads as 0, the same as a missing one.
    return checkedInt<int>(value.toDouble()).value_or(0);
}

// Every element of the array is an object (an empty array counts).
bool allObjects(const QJsonArray &array) {
    return std::all_of(array.begin(), array.end(), [](const QJsonValue &v) { return v.isObject(); });
}

// A date of a reply: milliseconds since 1970 within the representable range.
std::optional<Date> dateOf(const QJsonValue &value) {
    if (!value.isDouble())
        return std::nullopt;
    const Date d{value.toDouble()};
    if (!std::isfinite(d.ms) || !d.representable())
        return std::nullopt;
    return d;
}

// The local calendar date of a point in time in `zone`; no value when it cannot be given.
std::optional<QDate> localDate(Date date, const QTimeZone &zone) {
    // Rounds down rather than toward zero, which matters before 1970: -0.5 becomes -1, still 31
    // December 1969 in UTC, where truncation would give 1 January 1970.
    const auto ms = checkedInt<qint64>(std::floor(date.ms));
    if (!ms)
        return std::nullopt;
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(*ms, zone);
    if (!t.isValid())
        return std::nullopt;
    return t.date();
}

// printf("%0*d") of one number, without the C locale.
QString padded(int value, int width) {
    // The sign takes one place of the width: -5 at width 4 gives "-005". Widening before the
    // negation keeps the smallest int from overflowing.
    if (value < 0)
        return u'-' + text::integerText(-static_cast<long long>(value), width - 1);
    return text::integerText(value, width);
}

} // namespace

// Only the email decides whether there is a person; an unusable name or photo is dropped alone. A
// name of blanks counts as none, but any other name is kept untrimmed.
std::optional<Person> Person::of(const QJsonObject &object) {
    const QJsonValue email = object.value(u"email");
    if (!email.isString() || !email.toString().contains(u'@'))
        return std::nullopt;
    Person p;
    p.email = email.toString().toLower();
    const QJsonValue name = object.value(u"name");
    if (name.isString() && !text::trimBlanks(name.toString()).isEmpty())
        p.name = name.toString();
    p.photo = urlOf(object.value(u"photo"), {u"https"});
    return p;
}

// Hashes has_value too, so a missing name and an empty one, which operator== tells apart, do not
// feed the same values into the hash.
size_t qHash(const Person &person, size_t seed) {
    return qHashMulti(seed, person.email, person.name.value_or(QString()), person.name.has_value(),
                      person.photo.value_or(QUrl()), person.photo.has_value());
}

// A body that does not parse and a reply whose "meeting" is missing or null both give no value, so
// the caller cannot tell them apart.
std::optional<NextMeeting> NextMeeting::of(const QByteArray &body) {
    const auto top = json::parseObject(body);
    if (!top)
        return std::nullopt;
    const QJsonValue meeting = top->value(u"meeting");
    if (!meeting.isObject())
        return std::nullopt;
    return ofObject(meeting.toObject());
}

// Title, start and end are required, and an end equal to the start is refused; an empty title is
// accepted.
std::optional<NextMeeting> NextMeeting::ofObject(const QJsonObject &object) {
    const QJsonValue title = object.value(u"title");
    const auto start = dateOf(object.value(u"start"));
    const auto end = dateOf(object.value(u"end"));
    if (!title.isString() || !start || !end || !(*end > *start))
        return std::nullopt;
    NextMeeting m;
    m.title = title.toString();
    m.start = *start;
    m.end = *end;
    m.link = urlOf(object.value(u"link"), {u"https", u"http"});
    const QJsonValue eventId = object.value(u"kaltoEventId");
    if (eventId.isString())
        m.kaltoEventId = eventId.toString();
    const QJsonValue guests = object.value(u"guests");
    if (guests.isArray()) {
        const QJsonArray list = guests.toArray();
        // One element that is not a text leaves the whole guest list empty. The people below are
        // treated differently: all must be objects, but one that Person::of refuses is skipped
        // alone.
        if (std::all_of(list.begin(), list.end(), [](const QJsonValue &v) { return v.isString(); }))
            for (const QJsonValue &v : list)
                m.guests.push_back(v.toString());
    }
    const QJsonValue people = object.value(u"people");
    if (people.isArray() && allObjects(people.toArray())) {
        for (const QJsonValue &v : people.toArray())
            if (auto p = Person::of(v.toObject()))
                m.people.push_back(std::move(*p));
    }
    return m;
}

// An equal link matches at any time, even days away. Otherwise the time decides, whatever the
// addresses: a meeting from 10:00 to 10:30 takes calls from 9:50 up to but not including 10:30.
bool NextMeeting::matches(Date at, const std::optional<QUrl> &joinUrl) const {
    // QUrl keeps hosts in lower case, so host letter case cannot differ here; the path is compared
    // exactly, as written.
    if (link && joinUrl && link->host() == joinUrl->host() &&
        link->path(QUrl::FullyEncoded) == joinUrl->path(QUrl::FullyEncoded))
        return true;
    return at >= start.addingSeconds(-earlySec) && at < end;
}

// Scheme, port and query play no part in the comparison, so links that differ only there are
// equal. A meeting that starts exactly now gives no value, in line with started().
std::optional<Date> NextMeeting::startsLater(const std::optional<QUrl> &joinUrl, Date now) const {
    if (!(start > now) || !link || !joinUrl)
        return std::nullopt;
    if (link->host().toLower() != joinUrl->host().toLower())
        return std::nullopt;
    if (link->path(QUrl::FullyEncoded).toLower() != joinUrl->path(QUrl::FullyEncoded).toLower())
        return std::nullopt;
    return start;
}

std::optional<QUrl> NextMeeting::scheduleURL(const QUrl &meetingsUrl, const QTimeZone &zone) const {
    if (!meetingsUrl.isValid() || meetingsUrl.isEmpty())
        return std::nullopt;
    // A day that cannot be given does not fail the call: the three zeros make the path end in
    // "0000-00-00". A start on 5 March 2024 gives "2024-03-05".
    const QDate day = localDate(start, zone).value_or(QDate());
    const int year = day.isValid() ? day.year() : 0;
    const int month = day.isValid() ? day.month() : 0;
    const int dayOfMonth = day.isValid() ? day.day() : 0;
    QString path = QStringLiteral("/app/scheduling/day/") + padded(year, 4) + u'-' + padded(month, 2) + u'-' +
                   padded(dayOfMonth, 2);
    QUrl result = meetingsUrl;
    // A null text removes the query or fragment together with its "?" or "#"; an empty, non-null
    // one would leave the sign behind.
    result.setQuery(QString());
    result.setFragment(QString());
    // The id is one path segment: a "/", "?" or "#" in it must not change the page's address.
    if (kaltoEventId)
        path += QStringLiteral("/event/") + QString::fromLatin1(QUrl::toPercentEncoding(*kaltoEventId));
    // Replaces whatever path the meetings address had. TolerantMode accepts the percent sequences
    // made above, so an id "a/b" stays "a%2Fb"; the default mode would encode the percent sign
    // again.
    result.setPath(path, QUrl::TolerantMode);
    if (!result.isValid())
        return std::nullopt;
    return result;
}

// Not interchangeable with UpcomingMeeting::id, which keeps fractions of a second: the same start
// is "1700000000" here and "1700000000.0" there.
QString skipKey(const NextMeeting &meeting) {
    return text::integerText(clampedInt<long long>(meeting.start.seconds())) + u'\n' + meeting.title;
}

QString UpcomingMeeting::id() const {
    return text::shortestDecimal(meeting.start.seconds()) + u'\n' + meeting.title;
}

// An element that is not an object rejects the whole reply, while an object that is no valid
// meeting only loses its row. An empty array gives an empty list, not a missing value.
std::optional<std::vector<UpcomingMeeting>> UpcomingMeeting::list(const QByteArray &body) {
    const auto top = json::parseObject(body);
    if (!top)
        return std::nullopt;
    const QJsonValue meetings = top->value(u"meetings");
    if (!meetings.isArray() || !allObjects(meetings.toArray()))
        return std::nullopt;
    std::vector<UpcomingMeeting> rows;
    for (const QJsonValue &v : meetings.toArray()) {
        const QJsonObject object = v.toObject();
        auto meeting = NextMeeting::ofObject(object);
        if (!meeting)
            continue;
        // The cap keeps the size within int before the cast. The larger count then wins: 12 with 3
        // guests listed gives 12, and a missing count gives 3.
        const int listed = static_cast<int>(std::min<size_t>(meeting->guests.size(), 1u << 30));
        const int count = std::max(intOf(object.value(u"guestCount")), listed);
        rows.push_back(UpcomingMeeting{std::move(*meeting), count});
    }
    return rows;
}

// Titles are required, notes are not: an unusable notes list leaves `notes` empty and the titles
// stand. When an id comes twice, the later usable entry replaces the earlier one.
std::optional<RecentInfo> RecentInfo::of(const QByteArray &body) {
    const auto top = json::parseObject(body);
    if (!top)
        return std::nullopt;
    const QJsonValue titles = top->value(u"titles");
    if (!titles.isArray() || !allObjects(titles.toArray()))
        return std::nullopt;
    RecentInfo info;
    for (const QJsonValue &v : titles.toArray()) {
        const QJsonObject o = v.toObject();
        const QJsonValue id = o.value(u"meetingId");
        const QJsonValue title = o.value(u"title");
        // Dropping empty titles keeps them out of the map, where renamed would take one as the new
        // title.
        if (!id.isString() || !title.isString() || title.toString().isEmpty())
            continue;
        info.titles[id.toString()] = title.toString();
    }
    const QJsonValue notes = top->value(u"notes");
    if (notes.isArray() && allObjects(notes.toArray())) {
        for (const QJsonValue &v : notes.toArray()) {
            const QJsonObject o = v.toObject();
            const QJsonValue id = o.value(u"meetingId");
            const QJsonValue status = o.value(u"status");
            if (!id.isString() || !status.isString())
                continue;
            const QString s = status.toString();
            // An unknown status adds no entry, which differs from an entry that says none.
            if (s == u"ready")
                info.notes[id.toString()] = MeetingNotes::ready(intOf(o.value(u"nextSteps")));
            else if (s == u"writing")
                info.notes[id.toString()] = MeetingNotes::writing();
            else if (s == u"none")
                info.notes[id.toString()] = MeetingNotes::none();
        }
    }
    return info;
}

WeekCount WeekCount::of(const std::vector<Recording> &recordings, Date now, const QTimeZone &zone) {
    // The week runs from Monday 00:00 (or the day's first moment) in the zone.
    Date weekStart = now;
    QDate firstDay;
    if (const auto today = localDate(now, zone)) {
        // dayOfWeek runs from 1 for Monday to 7 for Sunday, so a Wednesday goes back 2 days and a
        // Sunday 6.
        firstDay = today->addDays(1 - today->dayOfWeek());
        const QDateTime begin = firstDay.startOfDay(zone);
        if (begin.isValid())
            weekStart = Date{static_cast<double>(begin.toMSecsSinceEpoch())};
        else
            firstDay = QDate();
    }
    WeekCount count;
    for (const Recording &r : recordings) {
        if (r.status != Recording::Status::saved || r.at < weekStart || r.at > now)
            continue;
        count.calls += 1;
        count.seconds += r.durationSec;
        qint64 d = 0;
        // Counts calendar days instead of dividing by 24 hours, as a clock change makes a day
        // shorter or longer. A Thursday recording is 3 days after Monday and goes to days[3]; if
        // its day cannot be given, it falls to Monday.
        if (firstDay.isValid())
            if (const auto day = localDate(r.at, zone))
                d = firstDay.daysTo(*day);
        // Guards the array index only; a recording outside the range is already in `calls` and
        // `seconds`.
        if (d >= 0 && d <= 6)
            count.days[static_cast<size_t>(d)] += 1;
    }
    return count;
}

} // namespace kalto
