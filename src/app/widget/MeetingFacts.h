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

} // namespace kalto
