#pragma once

#include "core/calls/CallRules.h"
#include "core/base/Date.h"
#include "core/meetings/Meetings.h"
#include "core/recordings/Recording.h"

#include <QString>
#include <QStringView>
#include <QUrl>
#include <array>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <vector>

namespace kalto {

// The title a recording gets when no meeting explains the call, in the account's language.
QString impromptuTitle(QStringView locale);

// The title of a new recording: the meeting's when the call belongs to it, else the impromptu title
// ("fr" exactly gives the French one).
QString callTitle(Date at, const std::optional<QUrl> &joinUrl, const std::optional<NextMeeting> &meeting,
                  QStringView locale);

// Whether a title is one of the generic names the recorder gives ("Zoom call", "call", "Appel Teams",
// "Impromptu call", ...), in any letter case, trimmed of spaces and tabs only.
bool isRecorderName(QStringView title);

// The recordings whose title the service's titles (by meeting id) change, each with only its title
// replaced, in input order. Unregistered recordings never change.
std::vector<Recording> renamed(const std::vector<Recording> &recordings,
                               const std::map<QString, QString> &titles, QStringView locale);

// Whether the address is one of the user's own service pages: a host label holding "kalto", or a host
// (lower-cased) in `crmHosts`.
bool isKaltoPage(QStringView address, const std::set<QString> &crmHosts);

// A window on screen as capture targeting sees it.
struct OnScreenWindow {
    std::optional<AudioOwner> owner; // none when neither a call application nor a browser
    QString title;

    bool operator==(const OnScreenWindow &) const = default;
};

// The phrases of a call window that show someone is sharing a screen (lower-case).
inline constexpr std::array<std::u16string_view, 14> sharingWords{
    u"is sharing your screen",
    u"is sharing a window",
    u"is sharing this tab",
    u"is sharing your entire screen",
    u"share toolbar",
    u"sharing toolbar",
    u"sharing control bar",
    u"share statusbar",
    u"screen sharing",
    u"partage votre \u00e9cran",
    u"partage une fen\u00eatre",
    u"partage cet onglet",
    u"partage d'\u00e9cran",
    u"partage de l'\u00e9cran",
};

// Whether a window of the call's own application (any browser for a browser call) shows a sharing phrase.
bool isPresenting(const std::vector<OnScreenWindow> &windows, const Call &call);

// The height in points of a browser's own toolbar at the top of its window (0 in full screen and for
// applications whose toolbar is not cropped).
double browserBarHeight(QStringView bundleId, bool fullScreen);

} // namespace kalto
