/*
 * Turns an argument list into start-up switches or into a request for the running app, and a
 * request back into arguments. shellSwitches looks up whole arguments anywhere in the list, while
 * launchRequest walks it in order and steps over the values of options. The spelling of an action
 * lives in dockActionName alone; both directions go through it.
 */
#include "app/entry/CommandLine.h"

#include "BuildSettings.h"
#include "core/base/Url.h"

#include <QRegularExpression>

namespace kalto {

ShellSwitches shellSwitches(const QStringList &arguments) {
    ShellSwitches found;
    const int preview = arguments.indexOf(QStringLiteral("--preview-bar"));
    // indexOf gives -1 when the switch is absent; the second test keeps a trailing "--preview-bar"
    // from reading past the end of the list.
    if (preview >= 0 && preview + 1 < arguments.size())
        found.previewBar = arguments.at(preview + 1);
    found.settings = arguments.contains(QStringLiteral("--settings"));
    found.welcome = arguments.contains(QStringLiteral("--welcome"));
    found.home = arguments.contains(QStringLiteral("--home"));
    return found;
}

std::optional<DockAction> dockActionOf(const QString &name) {
    // Searches by comparing generated names, so a new action must join this list too, or its name
    // would parse to nothing.
    for (DockAction action : {DockAction::openApp, DockAction::recordOrStop, DockAction::settings})
        if (dockActionName(action) == name)
            return action;
    return std::nullopt;
}

QString dockActionName(DockAction action) {
    switch (action) {
    case DockAction::openApp:
        return QStringLiteral("open-app");
    case DockAction::recordOrStop:
        return QStringLiteral("record-or-stop");
    case DockAction::settings:
        return QStringLiteral("settings");
    }
    return {};
}

namespace {
bool looksLikeAddress(const QString &argument) {
    // A scheme (RFC 3986: a letter, then letters, digits, "+", "-", ".") and a colon.
    static const QRegularExpression scheme(QStringLiteral("\\A[A-Za-z][A-Za-z0-9+.\\-]*:"));
    return scheme.match(argument).hasMatch();
}
} // namespace

LaunchRequest launchRequest(const QStringList &arguments) {
    LaunchRequest request;
    for (int i = 0; i < arguments.size(); ++i) {
        const QString &argument = arguments.at(i);
        if (argument == QLatin1String("--action")) {
            // An unknown name leaves the action empty, so a later "--action" or "--settings" can
            // still fill it.
            if (i + 1 < arguments.size() && !request.action)
                request.action = dockActionOf(arguments.at(i + 1));
            // Skipped even when unused, so the value is not read again as a switch or an address.
            ++i;
        } else if (argument == QLatin1String("--settings")) {
            // The running app opens its settings, as the launcher's Settings action does.
            if (!request.action)
                request.action = DockAction::settings;
        } else if (argument == QLatin1String("--preview-bar")) {
            ++i; // its value is a name, never an address
        } else if (looksLikeAddress(argument)) {
            request.urls.append(argument);
        }
    }
    return request;
}

LaunchRequest firstLaunchRequest(const QStringList &arguments) {
    QStringList requested = arguments;
    // Only the whole argument "--settings" goes; in "--action settings" the value has no dashes
    // and stays, so that request still counts.
    requested.removeAll(QStringLiteral("--settings"));
    return launchRequest(requested);
}

QStringList launchArguments(const LaunchRequest &request) {
    QStringList arguments = request.urls;
    if (request.action)
        arguments << QStringLiteral("--action") << dockActionName(*request.action);
    return arguments;
}

bool isAppUrl(const QString &raw) {
    return url::hasScheme(raw, QString::fromLatin1(build::urlScheme));
}

int firstAppUrl(const QStringList &raws) {
    for (int i = 0; i < raws.size(); ++i)
        if (isAppUrl(raws.at(i)))
            return i;
    return -1;
}

} // namespace kalto
