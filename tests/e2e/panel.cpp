// The desktop panel stand-in for end-to-end runs (see Panel.h).
//
//   kalto-e2e-panel serve DIR          owns the status notifier watcher until terminated
//   kalto-e2e-panel menu DIR           prints the newest item's menu, one entry a line
//   kalto-e2e-panel click DIR PREFIX   clicks the first enabled entry whose label starts with PREFIX
#include "Panel.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
#include <cstdio>
#include <sys/prctl.h>

using namespace kalto::e2e;

int main(int argc, char **argv) {
    // Started by the session for its length: it ends with the session, however that ends.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    const QString mode = args.value(1);
    const QString dir = args.value(2);
    if (dir.isEmpty() || (mode == QLatin1String("click") && args.size() < 4)) {
        std::fprintf(stderr, "usage: kalto-e2e-panel serve|menu|click DIR [PREFIX]\n");
        return 2;
    }
    if (mode == QLatin1String("serve")) {
        QDir().mkpath(dir);
        PanelWatcher watcher(dir);
        if (!watcher.start()) {
            std::fprintf(stderr, "kalto-e2e-panel: the watcher's name is taken or there is no session bus\n");
            return 1;
        }
        std::printf("ready\n");
        std::fflush(stdout);
        return app.exec();
    }
    if (mode == QLatin1String("menu")) {
        const auto entries = readMenu(dir);
        if (!entries)
            return 1;
        for (const PanelEntry &entry : *entries) {
            const QByteArray indent(entry.depth * 2, ' ');
            if (entry.separator)
                std::printf("%s----\n", indent.constData());
            else
                std::printf("%s%s%s\n", indent.constData(), qPrintable(entry.label),
                            entry.enabled ? "" : " (off)");
        }
        return 0;
    }
    if (mode == QLatin1String("click"))
        return clickMenu(dir, args.at(3)) ? 0 : 1;
    std::fprintf(stderr, "kalto-e2e-panel: unknown mode %s\n", qPrintable(mode));
    return 2;
}
