/*
 * Chooses and recognises recording titles, and answers separate questions about what is on screen.
 * callTitle names a new recording from its meeting or with the impromptu title; renamed later
 * applies the service's titles and uses isRecorderName to find generic names it may translate. The
 * remaining functions judge page addresses, sharing windows and toolbar heights from their
 * arguments alone.
 */
#include "core/calls/CallTitles.h"

#include "core/base/Text.h"

#include <QRegularExpression>

namespace kalto {

namespace {

// Must match both titles impromptuTitle can return, or renamed could not carry a generic title
// over to the other language. "Appel Teams" and a bare "appel" match; "Zoom call 2" does not.
const QRegularExpression &recorderNames() {
    // One per thread: matching is then never shared between threads.
    static thread_local const QRegularExpression expression = [] {
        const QString service = QStringLiteral("(?:zoom|google meet|teams|webex|facetime|whereby)");
        const QString names = QStringLiteral("(?:") + service +
                              QStringLiteral(" call|call|slack huddle|huddle slack|appel(?: ") + service +
                              QStringLiteral(")?|impromptu call|appel impromptu)");
        // Anchored on the whole text (\A...\z): "$" would also match before a final line break.
        return QRegularExpression(QRegularExpression::anchoredPattern(names),
                                  QRegularExpression::CaseInsensitiveOption);
    }();
    return expression;
}

// Browsers whose toolbar the capture crops, as lower-case prefixes of their application ids.
constexpr std::array<std::u16string_view, 8> barBrowsers{
    u"com.google.chrome", u"com.brave.browser",     u"com.microsoft.edgemac", u"com.operasoftware.",
    u"com.vivaldi.",      u"org.chromium.chromium", u"com.microsoft.edge",    u"com.opera.opera",
};

constexpr double browserBar = 80.0;

} // namespace

QString impromptuTitle(QStringView locale) {
    return locale == u"fr" ? QStringLiteral("Appel impromptu") : QStringLiteral("Impromptu call");
}

QString callTitle(Date at, const std::optional<QUrl> &joinUrl, const std::optional<NextMeeting> &meeting,
                  QStringView locale) {
    if (meeting && meeting->matches(at, joinUrl))
        return meeting->title;
    return impromptuTitle(locale);
}

bool isRecorderName(QStringView title) {
    return recorderNames().match(text::trimBlanks(title)).hasMatch();
}

// A title from the service wins over the translation of a generic name. With "fr" and no service
// title, "Zoom call" becomes "Appel impromptu"; a second run finds the title equal and returns
// nothing for it.
std::vector<Recording> renamed(const std::vector<Recording> &recordings,
                               const std::map<QString, QString> &titles, QStringView locale) {
    std::vector<Recording> changed;
    for (const Recording &r : recordings) {
        // Without `begun` there is no meeting id to look up, so even a generic title stays.
        if (!r.begun)
            continue;
        QString title;
        if (auto it = titles.find(r.begun->meetingId); it != titles.end())
            title = it->second;
        else if (isRecorderName(r.title))
            title = impromptuTitle(locale);
        else
            title = r.title;
        if (title != r.title) {
            Recording copy = r;
            copy.title = title;
            changed.push_back(std::move(copy));
        }
    }
    return changed;
}

// Only the host counts: an address without one is refused even if its path holds the word. Entries
// of `crmHosts` must be lower case and whole hosts, since the lower-cased host is looked up as it
// is.
bool isKaltoPage(QStringView address, const std::set<QString> &crmHosts) {
    const QUrl url(text::trimBlanks(address), QUrl::StrictMode);
    if (!url.isValid())
        return false;
    const QString host = url.host().toLower();
    if (host.isEmpty())
        return false;
    const QStringList labels = host.split(u'.', Qt::SkipEmptyParts);
    for (const QString &label : labels)
        if (label.contains(u"kalto"))
            return true;
    return crmHosts.count(host) > 0;
}

bool isPresenting(const std::vector<OnScreenWindow> &windows, const Call &call) {
    for (const OnScreenWindow &w : windows) {
        if (!w.owner)
            continue;
        // A browser window counts for a browser call, whichever browser it is; an application
        // window needs the same owner as the call. During a zoom call, a browser title with
        // "screen sharing" is therefore passed over.
        if (w.owner->isBrowser() ? !call.owner.isBrowser() : !(call.owner == *w.owner))
            continue;
        const QString title = w.title.toLower();
        for (std::u16string_view word : sharingWords)
            if (title.contains(QStringView(word.data(), static_cast<qsizetype>(word.size()))))
                return true;
    }
    return false;
}

// Not every browser audioOwner knows is listed in barBrowsers: Firefox and Safari ids get 0 here.
double browserBarHeight(QStringView bundleId, bool fullScreen) {
    if (fullScreen)
        return 0.0;
    const QString id = bundleId.toString().toLower();
    for (std::u16string_view prefix : barBrowsers)
        if (id.startsWith(QStringView(prefix.data(), static_cast<qsizetype>(prefix.size()))))
            return browserBar;
    return 0.0;
}

} // namespace kalto
