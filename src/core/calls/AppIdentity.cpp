/*
 * Maps the different names Linux gives a running application to one reverse-DNS id. linuxAppId()
 * picks a route by the kind of identity, and the routes end in one of two alias tables, for
 * program names or for Flatpak ids. A reverse-DNS id missing from its table passes through
 * unchanged, whereas an unknown program name gives no value. The tables are built on first use and
 * only read afterwards.
 */
#include "core/calls/AppIdentity.h"

#include <QHash>

namespace kalto {

namespace {

// One table row. The name must be written in lower case: lookup() lowers only the text it is
// given, so a row with a capital would never match.
struct Alias {
    const char16_t *name;
    const char16_t *appId;
};

// Executable names and WM_CLASS parts (lower case) of the call applications and browsers
// that Linux ships, with the reverse-DNS ids the call rules know.
constexpr Alias programAliases[] = {
    {u"zoom", u"us.zoom.xos"},
    {u"zoom.real", u"us.zoom.xos"},
    {u"zoomwebviewhost", u"us.zoom.xos"},
    {u"google-chrome", u"com.google.Chrome"},
    {u"google-chrome-stable", u"com.google.Chrome"},
    {u"google-chrome-beta", u"com.google.Chrome"},
    {u"chrome", u"com.google.Chrome"},
    {u"chromium", u"org.chromium.Chromium"},
    {u"chromium-browser", u"org.chromium.Chromium"},
    {u"firefox", u"org.mozilla.firefox"},
    {u"firefox-esr", u"org.mozilla.firefox"},
    {u"firefox-bin", u"org.mozilla.firefox"},
    {u"slack", u"com.tinyspeck.slackmacgap"},
    {u"teams-for-linux", u"com.microsoft.teams2"},
    {u"teams", u"com.microsoft.teams2"},
    {u"brave", u"com.brave.Browser"},
    {u"brave-browser", u"com.brave.Browser"},
    {u"vivaldi", u"com.vivaldi.Vivaldi"},
    {u"vivaldi-bin", u"com.vivaldi.Vivaldi"},
    {u"vivaldi-stable", u"com.vivaldi.Vivaldi"},
    {u"msedge", u"com.microsoft.Edge"},
    {u"microsoft-edge", u"com.microsoft.Edge"},
    {u"microsoft-edge-stable", u"com.microsoft.Edge"},
    {u"opera", u"com.opera.Opera"},
    {u"epiphany", u"org.gnome.Epiphany"},
    {u"org.gnome.epiphany", u"org.gnome.Epiphany"},
    {u"ciscocollabhost", u"com.webex.meetingmanager"},
    {u"webex", u"com.webex.meetingmanager"},
};

// Flatpak application ids (lower case) whose reverse-DNS form differs from the id the rules know.
constexpr Alias flatpakAliases[] = {
    {u"us.zoom.zoom", u"us.zoom.xos"},
    {u"com.slack.slack", u"com.tinyspeck.slackmacgap"},
    {u"com.github.ismaelmartinez.teams_for_linux", u"com.microsoft.teams2"},
    {u"com.google.chrome", u"com.google.Chrome"},
    {u"org.chromium.chromium", u"org.chromium.Chromium"},
    {u"io.github.ungoogled_software.ungoogled_chromium", u"org.chromium.Chromium"},
    {u"org.mozilla.firefox", u"org.mozilla.firefox"},
    {u"com.brave.browser", u"com.brave.Browser"},
    {u"com.vivaldi.vivaldi", u"com.vivaldi.Vivaldi"},
    {u"com.microsoft.edge", u"com.microsoft.Edge"},
    {u"com.opera.opera", u"com.opera.Opera"},
    {u"org.gnome.epiphany", u"org.gnome.Epiphany"},
    {u"com.cisco.webex", u"com.webex.meetingmanager"},
};

// If a name appears twice, the later row replaces the earlier one.
QHash<QString, QString> tableOf(const Alias *begin, const Alias *end) {
    QHash<QString, QString> table;
    for (const Alias *a = begin; a != end; ++a)
        table.insert(QString::fromUtf16(a->name), QString::fromUtf16(a->appId));
    return table;
}

// The function-local static is built once, on the first call, and the returned reference stays
// valid for later callers.
const QHash<QString, QString> &programs() {
    static const auto table = tableOf(std::begin(programAliases), std::end(programAliases));
    return table;
}

const QHash<QString, QString> &flatpaks() {
    static const auto table = tableOf(std::begin(flatpakAliases), std::end(flatpakAliases));
    return table;
}

// A reverse-DNS id: at least two dot-separated, non-empty labels of letters, digits, "-" and "_".
bool looksReverseDns(QStringView s) {
    // The two-dot test rejects empty labels in the middle, as the tests at both ends do for the
    // first and last label.
    if (s.isEmpty() || s.startsWith(u'.') || s.endsWith(u'.') || !s.contains(u'.') || s.contains(u".."))
        return false;
    // isLetterOrNumber() accepts letters of any script, so the 0x80 bound limits it to ASCII.
    for (QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 0x80) && c != u'.' && c != u'-' && c != u'_')
            return false;
    return true;
}

std::optional<QString> lookup(const QHash<QString, QString> &table, QStringView key) {
    auto it = table.constFind(key.toString().toLower());
    if (it == table.constEnd())
        return std::nullopt;
    return *it;
}

// Only the part after the last slash counts, so a full path works as well as a bare name:
// "/usr/bin/firefox" is looked up as "firefox".
std::optional<QString> fromProgram(QStringView name) {
    const qsizetype slash = name.lastIndexOf(u'/');
    return lookup(programs(), slash >= 0 ? name.sliced(slash + 1) : name);
}

// The table comes first because its keys look like valid ids themselves: "com.slack.Slack" must
// become "com.tinyspeck.slackmacgap" instead of passing through. An id such as "org.example.App"
// is returned with its case kept.
std::optional<QString> fromReverseDns(QStringView id) {
    if (auto known = lookup(flatpaks(), id))
        return known;
    if (looksReverseDns(id))
        return id.toString();
    return std::nullopt;
}

// Strips the suffix, then the snap part, then chooses a table by whether a dot remains.
// "firefox_firefox.desktop" becomes "firefox" and gives "org.mozilla.firefox".
std::optional<QString> fromDesktopId(QStringView id) {
    if (id.endsWith(u".desktop"))
        id.chop(8);
    // A snap's desktop id is "<snap>_<app>": the snap name decides.
    const qsizetype underscore = id.indexOf(u'_');
    // An id with a dot keeps its underscores, which can belong to it, as in
    // "com.github.IsmaelMartinez.teams_for_linux". A leading underscore is not cut at, since that
    // would leave an empty name.
    if (underscore > 0 && !id.contains(u'.'))
        id = id.first(underscore);
    if (id.contains(u'.'))
        return fromReverseDns(id);
    return fromProgram(id);
}

} // namespace

std::optional<QString> linuxAppId(IdentityKind kind, QStringView identity) {
    if (identity.isEmpty())
        return std::nullopt;
    switch (kind) {
    case IdentityKind::pulseAppId:
        // This kind may hold either form: "firefox" has no dot, fails as a reverse-DNS id and is
        // then tried as a program name.
        if (auto id = fromReverseDns(identity))
            return id;
        return fromProgram(identity);
    case IdentityKind::flatpakId:
        // No fallback to program names here: text that is neither in the table nor shaped like an
        // id gives no value.
        return fromReverseDns(identity);
    case IdentityKind::desktopId:
        return fromDesktopId(identity);
    case IdentityKind::executable:
    case IdentityKind::wmClass:
        return fromProgram(identity);
    }
    return std::nullopt;
}

} // namespace kalto
