#include "engine/calls/BrowserTitles.h"

#include <array>
#include <string_view>

namespace kalto {

namespace {

struct BrowserSuffixes {
    std::u16string_view idPrefix;                // lower-case application id prefix
    std::array<std::u16string_view, 4> suffixes; // longest first where one ends another
};

// The suffixes as the browsers write them; U+2014 is Firefox's em dash, U+200B the zero-width space
// that Edge puts into its own name.
constexpr std::array<BrowserSuffixes, 8> browsers{{
    {u"com.google.chrome", {u" - Google Chrome (Incognito)", u" - Google Chrome"}},
    {u"org.chromium.", {u" - Chromium (Incognito)", u" - Chromium"}},
    {u"org.mozilla.firefox",
     {u" \u2014 Mozilla Firefox Private Browsing", u" - Mozilla Firefox Private Browsing",
      u" \u2014 Mozilla Firefox", u" - Mozilla Firefox"}},
    {u"com.brave.browser", {u" - Brave"}},
    {u"com.microsoft.edge", {u" - Microsoft\u200b Edge", u" - Microsoft Edge"}},
    {u"com.vivaldi.", {u" - Vivaldi"}},
    {u"com.opera.", {u" - Opera"}},
    {u"com.operasoftware.", {u" - Opera"}},
}};

} // namespace

QString pageTitle(QStringView appId, QStringView title) {
    const QString id = appId.toString().toLower();
    for (const BrowserSuffixes &b : browsers) {
        if (!id.startsWith(QStringView(b.idPrefix.data(), qsizetype(b.idPrefix.size()))))
            continue;
        for (std::u16string_view s : b.suffixes) {
            const QStringView suffix(s.data(), qsizetype(s.size()));
            if (!suffix.isEmpty() && title.size() > suffix.size() && title.endsWith(suffix))
                return title.chopped(suffix.size()).toString();
        }
        break;
    }
    return title.toString();
}

std::optional<CallPage> windowCallPage(QStringView appId, QStringView title) {
    if (title.isEmpty())
        return std::nullopt;
    return callPage(pageTitle(appId, title));
}

} // namespace kalto
