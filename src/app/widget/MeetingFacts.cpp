#include "app/widget/MeetingFacts.h"

namespace kalto {

namespace {

// The public web hosts of the outside call services. A host counts when it ends with one of these
// texts (a plain text comparison, so longer domains ending in the same letters count too).
constexpr const char *googleMeetHost = "meet.google.com";
constexpr const char *zoomHosts[] = {"zoom.us", "zoom.com"};
constexpr const char *webexHost = "webex.com";
constexpr const char *wherebyHost = "whereby.com";
// Host fragments of the work-account and the personal-account Teams.
constexpr const char *teamsWorkFragment = "teams.microsoft.com";
constexpr const char *teamsPersonalFragment = "teams.live.com";

} // namespace

std::vector<Person> peopleOf(const NextMeeting &meeting) {
    if (!meeting.people.empty())
        return meeting.people;
    std::vector<Person> people;
    people.reserve(meeting.guests.size());
    for (const QString &guest : meeting.guests) {
        if (guest.contains(u'@'))
            people.push_back(Person{guest, std::nullopt, std::nullopt});
        else
            people.push_back(Person{QString(), guest, std::nullopt});
    }
    return people;
}

std::optional<QString> serviceName(const QUrl &link) {
    const QString host = link.host().toLower();
    const auto endsWith = [&](const char *suffix) { return host.endsWith(QLatin1String(suffix)); };
    if (endsWith(googleMeetHost))
        return QStringLiteral("Google Meet");
    for (const char *zoom : zoomHosts)
        if (endsWith(zoom))
            return QStringLiteral("Zoom");
    if (host.contains(QLatin1String(teamsWorkFragment)) ||
        host.contains(QLatin1String(teamsPersonalFragment)))
        return QStringLiteral("Teams");
    if (endsWith(webexHost))
        return QStringLiteral("Webex");
    if (endsWith(wherebyHost))
        return QStringLiteral("Whereby");
    if (link.path().startsWith(QLatin1String("/meet/")))
        return QStringLiteral("Kalto");
    return std::nullopt;
}

} // namespace kalto
