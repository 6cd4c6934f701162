#pragma once

#include "core/base/Date.h"
#include "core/meetings/Meetings.h"

#include <QString>

#include <array>
#include <optional>

namespace kalto::NextMeetingLabel {

// The title lengths the menu-bar label tries, widest first; 0 (the time alone) when neither fits.
inline constexpr std::array<int, 2> barTitleLengths{24, 12};

// The menu-bar text for the next meeting: "Title · 12 min", the title or the time alone, or
// nothing (the meeting starts more than 8 hours after `now`, or is over).
// `titleLength` is counted in user-perceived characters; 0 (or less) leaves the title out.
std::optional<QString> bar(const NextMeeting &meeting, Date now, int titleLength);

// The when-text of the next-meeting menu: "in 12 min", or "started" once the start has passed.
QString when(const NextMeeting &meeting, Date now);

// The number of user-perceived characters (grapheme clusters) in `s`.
int characterCount(const QString &s);
// The first `n` user-perceived characters of `s` (all of it when it has fewer).
QString firstCharacters(const QString &s, int n);

} // namespace kalto::NextMeetingLabel
