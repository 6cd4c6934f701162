/*
 * Turns a CallApp into its fixed text and back; the way back compares against the forward
 * function's texts, so the two cannot drift apart.
 */
#include "core/CallRules.h"

namespace kalto {

QString callAppText(CallApp app) {
    switch (app) {
    case CallApp::zoom: return QStringLiteral("zoom");
    case CallApp::meet: return QStringLiteral("meet");
    case CallApp::teams: return QStringLiteral("teams");
    case CallApp::webex: return QStringLiteral("webex");
    case CallApp::facetime: return QStringLiteral("facetime");
    case CallApp::slack: return QStringLiteral("slack");
    case CallApp::whereby: return QStringLiteral("whereby");
    case CallApp::other: return QStringLiteral("other");
    }
    return QStringLiteral("other");
}

// The match is exact: "zoom" is found, "Zoom" and empty text give nullopt, not CallApp::other.
std::optional<CallApp> callAppOf(QStringView text) {
    for (CallApp app : allCallApps)
        if (text == callAppText(app))
            return app;
    return std::nullopt;
}

} // namespace kalto
