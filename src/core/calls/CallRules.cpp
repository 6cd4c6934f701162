/*
 * Decides from application ids, browser titles and audio use whether a call is running, and
 * reports its start, change and end. audioOwner sorts an application id into a call application or
 * the one browser owner, and callPage reads a service and perhaps a join address from a title; a
 * Snapshot carries values of both types. CallWatch::observe compares each snapshot with the call
 * it holds. It keeps that call and the start of a quiet spell between calls, so snapshots must
 * come in time order.
 */
#include "core/calls/CallRules.h"

#include <QRegularExpression>

namespace kalto {

QString callAppText(CallApp app) {
    switch (app) {
    case CallApp::zoom:
        return QStringLiteral("zoom");
    case CallApp::meet:
        return QStringLiteral("meet");
    case CallApp::teams:
        return QStringLiteral("teams");
    case CallApp::webex:
        return QStringLiteral("webex");
    case CallApp::facetime:
        return QStringLiteral("facetime");
    case CallApp::slack:
        return QStringLiteral("slack");
    case CallApp::whereby:
        return QStringLiteral("whereby");
    case CallApp::other:
        return QStringLiteral("other");
    }
    // The switch has no default, so a compiler can warn when a new CallApp lacks a case; this line
    // covers values outside the enumeration.
    return QStringLiteral("other");
}

// Searches through callAppText, so both directions use the same names. The match is exact: "zoom"
// is found, "Zoom" is not.
std::optional<CallApp> callAppOf(QStringView text) {
    for (CallApp app : allCallApps)
        if (text == callAppText(app))
            return app;
    return std::nullopt;
}

namespace {

// Prefixes must be lower case, because audioOwner lower-cases the id before comparing.
struct OwnerPrefix {
    const char16_t *prefix;
    std::optional<CallApp> app; // no value: a browser
};

// First the call applications, then the browsers; the first prefix that matches decides.
// The Linux browsers that have no entry of their own come last.
constexpr OwnerPrefix ownerPrefixes[] = {
    {u"us.zoom.", CallApp::zoom},
    {u"com.microsoft.teams", CallApp::teams},
    {u"com.webex.", CallApp::webex},
    {u"cisco-systems.spark", CallApp::webex},
    {u"com.cisco.webex", CallApp::webex},
    {u"com.apple.facetime", CallApp::facetime},
    {u"com.apple.avconferenced", CallApp::facetime},
    {u"com.tinyspeck.slackmacgap", CallApp::slack},
    {u"com.google.chrome", std::nullopt},
    {u"com.apple.safari", std::nullopt},
    {u"com.apple.webkit.", std::nullopt},
    {u"company.thebrowser.", std::nullopt},
    {u"com.microsoft.edgemac", std::nullopt},
    {u"com.brave.browser", std::nullopt},
    {u"org.mozilla.firefox", std::nullopt},
    {u"com.operasoftware.", std::nullopt},
    {u"com.vivaldi.", std::nullopt},
    {u"com.kagi.kagimacos", std::nullopt},
    {u"org.chromium.", std::nullopt},
    {u"com.microsoft.edge", std::nullopt},
    {u"com.opera.", std::nullopt},
    {u"org.gnome.epiphany", std::nullopt},
};

// Finds a code such as "abc-defg-hij" in text that is already lower case. The word boundaries
// refuse "xabc-defg-hij", and with Unicode properties an accented letter before the code blocks it
// too.
const QRegularExpression &meetCode() {
    static const QRegularExpression re(QStringLiteral("\\b[a-z]{3}-[a-z]{4}-[a-z]{3}\\b"),
                                       QRegularExpression::UseUnicodePropertiesOption);
    return re;
}

constexpr const char16_t *meetWebHost = u"meet.google.com";

} // namespace

std::optional<AudioOwner> audioOwner(QStringView bundleId) {
    const QString id = bundleId.toString().toLower();
    for (const OwnerPrefix &p : ownerPrefixes) {
        if (id.startsWith(QStringView(p.prefix)))
            return p.app ? AudioOwner::ofApp(*p.app) : AudioOwner::browser();
    }
    return std::nullopt;
}

std::optional<CallPage> callPage(QStringView title) {
    const QString t = title.toString().toLower();
    const bool namesGoogleMeet = t.contains(u"google meet");
    if (t.startsWith(u"meet") || namesGoogleMeet) {
        const QRegularExpressionMatch match = meetCode().match(t);
        if (match.hasMatch()) {
            QUrl join(QStringLiteral("https://") + QString::fromUtf16(meetWebHost) + u'/' + match.captured(0),
                      QUrl::StrictMode);
            CallPage page{CallApp::meet, std::nullopt};
            if (join.isValid())
                page.joinUrl = join;
            return page;
        }
        // A title that merely starts with "meet" needs a code: "Meeting notes" falls through to
        // the tests below, while "Google Meet" counts even without an address.
        if (namesGoogleMeet)
            return CallPage{CallApp::meet, std::nullopt};
    }
    if (t.contains(u"zoom meeting") || t.contains(u"zoom workplace") || t.startsWith(u"zoom"))
        return CallPage{CallApp::zoom, std::nullopt};
    if (t.contains(u"microsoft teams") || t.endsWith(u"| teams"))
        return CallPage{CallApp::teams, std::nullopt};
    if (t.contains(u"webex"))
        return CallPage{CallApp::webex, std::nullopt};
    if (t.contains(u"whereby"))
        return CallPage{CallApp::whereby, std::nullopt};
    return std::nullopt;
}

// Only microphone use starts a call; playing sound does not. Applications come before the browser,
// and among them the order of allCallApps decides: with slack and zoom both capturing, the result
// is zoom.
std::optional<Call> CallWatch::call(const Snapshot &snapshot) {
    for (CallApp app : allCallApps) {
        if (snapshot.input.contains(AudioOwner::ofApp(app)))
            return Call{app, std::nullopt, true, AudioOwner::ofApp(app)};
    }
    if (snapshot.input.contains(AudioOwner::browser())) {
        if (snapshot.page)
            return Call{snapshot.page->app, snapshot.page->joinUrl, true, AudioOwner::browser()};
        // A browser captures but no title explains it: the call is reported as unsure, and observe
        // can replace it once a page is recognised.
        return Call{CallApp::other, std::nullopt, false, AudioOwner::browser()};
    }
    return std::nullopt;
}

// Picks the quiet time that applies, or none while the call is active. An application call is
// active while it captures or plays. A browser call is active while it captures, or plays with a
// call page in view; sound without a page gets the long limit, silence the short one.
bool CallWatch::ended(const Call &current, const Snapshot &snapshot, Date now) {
    const AudioOwner &owner = current.owner;
    std::optional<double> limit; // no value: active
    if (!owner.isBrowser()) {
        if (!snapshot.input.contains(owner) && !snapshot.output.contains(owner))
            limit = quietSec;
    } else if (!snapshot.input.contains(owner)) {
        if (!snapshot.output.contains(owner))
            limit = quietSec;
        else if (!snapshot.page)
            limit = browserQuietSec;
    }
    if (!limit) {
        quietSince.reset();
        return false;
    }
    if (!quietSince)
        quietSince = now;
    // With the 5 second limit, quiet first seen at 100 ends the call at 105. The start is kept
    // when the limit changes: sound without a page since 100 and then silence at 130 ends it at
    // once, as 30 >= 5.
    return now.secondsSince(*quietSince) >= *limit;
}

// Gives at most one event per snapshot. When a call ends while another owner is already capturing,
// the new call is reported by the next observation.
std::optional<CallEvent> CallWatch::observe(const Snapshot &snapshot, Date now) {
    if (!current) {
        auto seen = call(snapshot);
        if (!seen)
            return std::nullopt;
        current = seen;
        quietSince.reset();
        return CallEvent::started(*seen);
    }
    if (ended(*current, snapshot, now)) {
        current.reset();
        quietSince.reset();
        return CallEvent::ended();
    }
    if (!current->owner.isBrowser() || current->joinUrl || !snapshot.page)
        return std::nullopt;
    // A page without an address may settle an unsure call but not replace a sure one. This also
    // stops the same page from raising a change at each observation.
    if (!snapshot.page->joinUrl && current->sure)
        return std::nullopt;
    current = Call{snapshot.page->app, snapshot.page->joinUrl, true, AudioOwner::browser()};
    return CallEvent::changed(*current);
}

} // namespace kalto
