/*
 * Derives what is shown about a meeting from its raw data: the people, the call service behind its
 * link, the guest line, and the letters or picture address of a face. The functions are
 * independent and keep no state; only the avatar base is read from the settings.
 */
#include "app/widget/MeetingFacts.h"

#include "engine/system/Settings.h"
#include "engine/text/Language.h"

#include <QCryptographicHash>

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
    // The people list wins as a whole: guest texts are not merged into it, even when they name
    // someone it lacks.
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

// Hosts are compared in lower case and by their end, so a subdomain of zoom.us gives "Zoom". The
// path is looked at last: a "/meet/" link on one of the known hosts keeps that service's name.
std::optional<QString> serviceName(const QUrl &link) {
    const QString host = link.host().toLower();
    const auto endsWith = [&](const char *suffix) { return host.endsWith(QLatin1String(suffix)); };
    if (endsWith(googleMeetHost))
        return QStringLiteral("Google Meet");
    for (const char *zoom : zoomHosts)
        if (endsWith(zoom))
            return QStringLiteral("Zoom");
    // Teams is matched anywhere in the host, not just at its end.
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

// `count` is the number of all guests, not of those left over. With the names Ann, Bo and Cy and a
// count of 5, the joined text is "Ann, Bo" and the rest is 3; with a count of 2 the rest is 0 and
// the names stand alone.
QString guestLine(const std::vector<QString> &names, int count) {
    QStringList taken;
    for (size_t i = 0; i < names.size() && i < 2; ++i)
        taken.append(names[i]);
    const QString joined = taken.join(QStringLiteral(", "));
    const int rest = count - static_cast<int>(taken.size());
    if (rest < 1)
        return joined;
    return Language::format(QStringLiteral("homeAndMore %@ %d"), {joined, rest});
}

QString initials(const QString &name) {
    if (name.contains(u'@'))
        return name.left(1).toUpper();
    QString letters;
    int words = 0;
    for (const QString &word : name.split(u' ', Qt::SkipEmptyParts)) {
        // The counter is compared before it grows, so the loop stops on meeting the third word:
        // "Anna Maria Berg" gives "AM".
        if (words++ == 2)
            break;
        // One letter, whole: a letter outside the basic plane takes two code units.
        letters += word.at(0).isHighSurrogate() && word.size() > 1 ? word.left(2) : word.left(1);
    }
    return letters.toUpper();
}

QString avatarBase() {
    const QVariant stored = Settings::app().stored(QLatin1String(avatarBaseKey));
    if (stored.isValid() && stored.typeId() == QMetaType::QString)
        return stored.toString();
    return QLatin1String(defaultAvatarBase);
}

std::optional<QUrl> gravatarURL(const QString &email, const QString &base) {
    if (!email.contains(u'@'))
        return std::nullopt;
    qsizetype from = 0;
    qsizetype to = email.size();
    // Only spaces and tabs are trimmed; other white space stays in the hashed text. For ten
    // characters with two blanks in front and one behind, `from` ends at 2 and `to` at 9, and
    // seven characters are hashed.
    const auto blank = [](QChar c) { return c == u' ' || c == u'\t'; };
    while (from < to && blank(email.at(from)))
        ++from;
    while (to > from && blank(email.at(to - 1)))
        --to;
    const QByteArray address = email.mid(from, to - from).toLower().toUtf8();
    const QByteArray digest = QCryptographicHash::hash(address, QCryptographicHash::Sha256).toHex();
    const QUrl url(base + QString::fromLatin1(digest) + QStringLiteral("?s=96&d=404"), QUrl::StrictMode);
    // A base without a scheme still parses, as a relative address, so validity alone would let it
    // through.
    if (!url.isValid() || url.scheme().isEmpty())
        return std::nullopt;
    return url;
}

// Reads the setting on each call, so a changed base counts from the next address on.
std::optional<QUrl> gravatarURL(const QString &email) {
    return gravatarURL(email, avatarBase());
}

} // namespace kalto
