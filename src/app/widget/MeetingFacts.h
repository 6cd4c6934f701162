#pragma once

#include "core/meetings/Meetings.h"

#include <QString>
#include <QUrl>
#include <optional>
#include <vector>

namespace kalto {

// Who takes part in a meeting: its people when the service listed them, else one person per guest
// text (a text holding "@" is an e-mail address, kept as it is; any other text is a name).
std::vector<Person> peopleOf(const NextMeeting &meeting);

// The name of the call service of a meeting link, from its host: "Google Meet", "Zoom", "Teams",
// "Webex", "Whereby"; else "Kalto" when the path begins with "/meet/"; else none.
std::optional<QString> serviceName(const QUrl &link);

// The line beside a meeting's faces: the first two names joined by ", ", then "homeAndMore %@ %d"
// with the number of the others when `count` holds more than the names taken.
QString guestLine(const std::vector<QString> &names, int count);

// The letters of a face: the first letter of an e-mail address; else the first letters of the
// first two words (split at single spaces), upper-cased; the empty text for no words.
QString initials(const QString &name);

// The setting that holds the avatar service's base address, and its default.
inline constexpr const char *avatarBaseKey = "avatarBase";
inline constexpr const char *defaultAvatarBase = "https://www.gravatar.com/avatar/";
// The avatar service's base address: the setting when it is a text, else the default.
QString avatarBase();

// The avatar address of an e-mail: the base, the SHA-256 of the trimmed lower-case address in
// hexadecimal, and "?s=96&d=404" (a 96-pixel picture, "not found" when the person has none). Only
// the digest leaves the machine. None without "@" or when the address does not parse.
std::optional<QUrl> gravatarURL(const QString &email, const QString &base);
std::optional<QUrl> gravatarURL(const QString &email); // with avatarBase()

} // namespace kalto
