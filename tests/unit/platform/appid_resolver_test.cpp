/*
 * Checks how hints about a stream, a window or a process become one application id. The parsers
 * are tried first on literal text, then whole lookups run against a FakeProc, whose root the
 * resolver reads in place of the real process table. Tests rewrite a process's row between
 * lookups, and raise its start time whenever the resolver must read it afresh. The last test
 * leaves out the root and looks at the running test program itself.
 */
#include "platform/AppIdResolver.h"
#include "support/FakeProc.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace kalto;
using kalto::test::FakeProc;

namespace {

// The other hints stay empty, so an answer can only come from what is read about the process and
// its parents.
AppIdResolver::Hints pidHints(int pid) {
    AppIdResolver::Hints h;
    h.pid = pid;
    return h;
}

} // namespace

// A process name may itself hold spaces and parentheses: here it is "a) b) (c". Counting from the
// last closing parenthesis, the state comes first, the parent second and the start time twentieth.
TEST(AppIdResolver, ParsesStatAfterTheLastParenthesis) {
    const auto stat =
        AppIdResolver::parseStat("42 (a) b) (c) S 7 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 123456 0 0");
    ASSERT_TRUE(stat);
    EXPECT_EQ(stat->parent, 7);
    EXPECT_EQ(stat->startTime, 123456u);
    // The parent is there but the line ends before the start time, so there is no partial result.
    EXPECT_FALSE(AppIdResolver::parseStat("42 (x) S 7 1"));
    EXPECT_FALSE(AppIdResolver::parseStat("no parenthesis at all"));
    // The start time 5 is readable, but a parent that is not a number refuses the whole line.
    EXPECT_FALSE(AppIdResolver::parseStat("42 (x) S seven 1 1 0 -1 0 0 0 0 0 0 0 0 0 20 0 1 0 5 0 0"));
}

TEST(AppIdResolver, ReadsTheFlatpakName) {
    // Only the name under [Application] counts: the earlier one under [Instance] is passed over,
    // and spaces around the equals sign are dropped.
    EXPECT_EQ(
        AppIdResolver::flatpakIdOf("[Instance]\nname=wrong\n[Application]\nruntime=x\nname = us.zoom.Zoom\n"),
        QStringLiteral("us.zoom.Zoom"));
    EXPECT_EQ(AppIdResolver::flatpakIdOf("[Runtime]\nname=org.gnome.Platform\n"), QString());
    EXPECT_EQ(AppIdResolver::flatpakIdOf(""), QString());
}

TEST(AppIdResolver, ReadsScopeIds) {
    using K = IdentityKind;
    struct Case {
        const char *cgroup;
        std::optional<AppIdResolver::ScopeId> expected;
    };
    // In "app-gnome-google\x2dchrome-12345.scope" the launcher and the trailing number are dropped
    // and the escaped dash is restored, giving "google-chrome". The escape is what tells a dash
    // inside the id from the separators. A "flatpak" launcher changes the kind to flatpakId, and a
    // snap unit joins its two names with an underscore. The launcher and the trailing number may
    // be missing.
    const Case cases[] = {
        {"0::/user.slice/user-1000.slice/user@1000.service/app.slice/"
         "app-gnome-google\\x2dchrome-12345.scope\n",
         AppIdResolver::ScopeId{K::desktopId, QStringLiteral("google-chrome")}},
        {"0::/user.slice/u/app.slice/app-flatpak-us.zoom.Zoom-4567.scope",
         AppIdResolver::ScopeId{K::flatpakId, QStringLiteral("us.zoom.Zoom")}},
        {"0::/user.slice/u/app.slice/app-org.kde.konsole-0f2c4a9e1b3d4c5e.scope",
         AppIdResolver::ScopeId{K::desktopId, QStringLiteral("org.kde.konsole")}},
        {"0::/u/app.slice/app-gnome-firefox.scope",
         AppIdResolver::ScopeId{K::desktopId, QStringLiteral("firefox")}},
        {"0::/u/app.slice/app-firefox.scope",
         AppIdResolver::ScopeId{K::desktopId, QStringLiteral("firefox")}},
        {"0::/u/app.slice/app-org.gnome.Evolution@autostart.service",
         AppIdResolver::ScopeId{K::desktopId, QStringLiteral("org.gnome.Evolution")}},
        {"0::/user.slice/u/app.slice/snap.firefox.firefox.4b2c5e0e-7a4b-4d7e-9f17-1f4c3a8f1e2b.scope",
         AppIdResolver::ScopeId{K::desktopId, QStringLiteral("firefox_firefox")}},
        {"0::/u/app.slice/snap.zoom-client.zoom-client.scope",
         AppIdResolver::ScopeId{K::desktopId, QStringLiteral("zoom-client_zoom-client")}},
        {"0::/u/app.slice/gnome-launched-zoom.desktop-8812.scope",
         AppIdResolver::ScopeId{K::desktopId, QStringLiteral("zoom.desktop")}},
        {"12:cpu:/\n1:name=systemd:/user.slice/u/app-gnome-zoom-77.scope\n",
         AppIdResolver::ScopeId{K::desktopId, QStringLiteral("zoom")}},
        // Only the leaf unit counts: a terminal's slice does not name the programs run in it.
        {"0::/user.slice/u/app.slice/app-org.gnome.Terminal.slice/vte-spawn-1d2c.scope", std::nullopt},
        {"0::/user.slice/user-1000.slice/session-2.scope", std::nullopt},
        {"0::/", std::nullopt},
        {"garbage", std::nullopt},
        {"0::/u/app.slice/app-.scope", std::nullopt},
    };
    for (const Case &c : cases)
        EXPECT_EQ(AppIdResolver::scopeIdOf(c.cgroup), c.expected) << c.cgroup;
}

TEST(AppIdResolver, TriesTheSourcesInOrder) {
    FakeProc proc;
    // Each source names a different application: the executable Zoom, the scope Firefox and the
    // Flatpak file Chrome. The id returned therefore shows which source won.
    proc.put({100, 1, 5, QStringLiteral("/opt/zoom/zoom"), QStringLiteral("zoom"),
              "0::/u/app.slice/app-gnome-firefox-9.scope\n", "[Application]\nname=com.google.Chrome\n"});
    AppIdResolver resolver(linuxAppId, {}, proc.root());

    AppIdResolver::Hints h = pidHints(100);
    // Each step below clears or replaces the source that has just won, so that the next one in
    // order shows.
    h.applicationId = QStringLiteral("com.microsoft.teams2");
    h.portalAppId = QStringLiteral("com.slack.Slack");
    EXPECT_EQ(resolver.resolve(h), QStringLiteral("com.microsoft.teams2")); // the stream's id
    h.applicationId.clear();
    EXPECT_EQ(resolver.resolve(h), QStringLiteral("com.tinyspeck.slackmacgap")); // the portal's Flatpak id
    h.portalAppId.clear();
    EXPECT_EQ(resolver.resolve(h), QStringLiteral("com.google.Chrome")); // .flatpak-info
    // The Flatpak file is now empty. The start time goes from 5 to 6, or the identity cached for
    // pid 100 would still answer.
    proc.put({100,
              1,
              6,
              QStringLiteral("/opt/zoom/zoom"),
              QStringLiteral("zoom"),
              "0::/u/app.slice/app-gnome-firefox-9.scope\n",
              {}});
    EXPECT_EQ(resolver.resolve(h), QStringLiteral("org.mozilla.firefox")); // the scope
    proc.put(
        {100, 1, 7, QStringLiteral("/opt/zoom/zoom"), QStringLiteral("zoom"), "0::/u/session-2.scope\n", {}});
    // The executable still says Zoom, so getting Slack proves that the stream's binary is asked
    // before it.
    h.processBinary = QStringLiteral("slack");
    EXPECT_EQ(resolver.resolve(h), QStringLiteral("com.tinyspeck.slackmacgap")); // the stream's binary
    h.processBinary.clear();
    EXPECT_EQ(resolver.resolve(h), QStringLiteral("us.zoom.xos")); // the executable
}

TEST(AppIdResolver, FindsTheIdByArgv0WmClassAndParents) {
    FakeProc proc;
    proc.put({300,
              1,
              1,
              QStringLiteral("/usr/bin/bash"),
              QStringLiteral("/usr/bin/bash"),
              "0::/u/session-2.scope\n",
              {}});
    // The executable is the Electron runtime, which names no particular application; argv0 does.
    proc.put({301,
              300,
              1,
              QStringLiteral("/usr/lib/electron/electron"),
              QStringLiteral("teams-for-linux"),
              "0::/u/session-2.scope\n",
              {}});
    proc.put({400,
              1,
              1,
              QStringLiteral("/opt/google/chrome/chrome"),
              QStringLiteral("chrome"),
              "0::/u/session-2.scope\n",
              {}});
    proc.put({401,
              400,
              1,
              QStringLiteral("/usr/bin/helper"),
              QStringLiteral("helper"),
              "0::/u/session-2.scope\n",
              {}});
    // Neither 402 nor its parent 401 has a known name, so the walk has to reach 400.
    proc.put({402,
              401,
              1,
              QStringLiteral("/usr/bin/helper"),
              QStringLiteral("helper"),
              "0::/u/session-2.scope\n",
              {}});
    proc.put({500,
              1,
              1,
              QStringLiteral("/usr/bin/xterm"),
              QStringLiteral("xterm"),
              "0::/u/session-2.scope\n",
              {}});
    AppIdResolver resolver(linuxAppId, {}, proc.root());

    EXPECT_EQ(resolver.resolvePid(301), QStringLiteral("com.microsoft.teams2"));
    EXPECT_EQ(resolver.resolvePid(402), QStringLiteral("com.google.Chrome")); // two steps up
    AppIdResolver::Hints window = pidHints(500);
    window.windowClass = {QStringLiteral("Navigator"), QStringLiteral("firefox")};
    EXPECT_EQ(resolver.resolve(window), QStringLiteral("org.mozilla.firefox"));
    // The same pid without its window class: the Firefox answer above belonged to the window and
    // must not stick to the process.
    EXPECT_EQ(resolver.resolvePid(500), std::nullopt);
    EXPECT_EQ(resolver.resolvePid(999), std::nullopt); // no such process
    EXPECT_EQ(resolver.resolve(AppIdResolver::Hints{}), std::nullopt);
}

TEST(AppIdResolver, WalksAtMostAFewParentsUp) {
    FakeProc proc;
    proc.put(
        {10, 1, 1, QStringLiteral("/opt/zoom/zoom"), QStringLiteral("zoom"), "0::/u/session-2.scope\n", {}});
    // A chain of shells, each the child of the pid below it, ending at Zoom in pid 10. If the
    // limit were 4, pid 14 would reach Zoom in four steps and pid 15 would stop at 11.
    for (int pid = 11; pid <= 10 + AppIdResolver::maxParentSteps + 1; ++pid)
        proc.put({pid,
                  pid - 1,
                  1,
                  QStringLiteral("/usr/bin/sh"),
                  QStringLiteral("sh"),
                  "0::/u/session-2.scope\n",
                  {}});
    AppIdResolver resolver(linuxAppId, {}, proc.root());
    EXPECT_EQ(resolver.resolvePid(10 + AppIdResolver::maxParentSteps), QStringLiteral("us.zoom.xos"));
    // Its parent was resolved just before, yet that answer must not stretch the limit by a step.
    EXPECT_EQ(resolver.resolvePid(10 + AppIdResolver::maxParentSteps + 1), std::nullopt);
}

TEST(AppIdResolver, PrefersAnIdTheRulesKnow) {
    FakeProc proc;
    // Started from a terminal whose scope carries the terminal's own id.
    proc.put({700,
              1,
              1,
              QStringLiteral("/opt/zoom/zoom"),
              QStringLiteral("zoom"),
              "0::/u/app.slice/app-org.kde.konsole-1f.scope\n",
              {}});
    proc.put({701,
              1,
              1,
              QStringLiteral("/usr/bin/vim"),
              QStringLiteral("vim"),
              "0::/u/app.slice/app-org.kde.konsole-1f.scope\n",
              {}});
    AppIdResolver resolver(linuxAppId, {}, proc.root());
    // The scope comes before the executable in the order, but its id is not one the rules know, so
    // the search goes on to Zoom.
    EXPECT_EQ(resolver.resolvePid(700), QStringLiteral("us.zoom.xos"));
    EXPECT_EQ(resolver.resolvePid(701),
              QStringLiteral("org.kde.konsole")); // nothing known: the first id found

    // With a predicate that knows every id, the first one found wins at once: the same process now
    // gets its scope's id.
    AppIdResolver everything(
        linuxAppId, [](QStringView) { return true; }, proc.root());
    EXPECT_EQ(everything.resolvePid(700), QStringLiteral("org.kde.konsole"));
}

TEST(AppIdResolver, CachesPerPidAndStartTime) {
    FakeProc proc;
    proc.put({800,
              1,
              50,
              QStringLiteral("/opt/zoom/zoom"),
              QStringLiteral("zoom"),
              "0::/u/session-2.scope\n",
              {}});
    int calls = 0;
    // The lookup is wrapped to count its calls, which shows that the resolver goes through the
    // function it was given.
    AppIdResolver resolver(
        [&calls](IdentityKind kind, QStringView text) {
            ++calls;
            return linuxAppId(kind, text);
        },
        {}, proc.root());
    EXPECT_EQ(resolver.resolvePid(800), QStringLiteral("us.zoom.xos"));
    // Same process (same start time): the cached identity stands even if its files read differently now.
    proc.put({800,
              1,
              50,
              QStringLiteral("/usr/bin/slack"),
              QStringLiteral("slack"),
              "0::/u/session-2.scope\n",
              {}});
    EXPECT_EQ(resolver.resolvePid(800), QStringLiteral("us.zoom.xos"));
    // The pid was reused by another process: read again.
    proc.put({800,
              1,
              51,
              QStringLiteral("/usr/bin/slack"),
              QStringLiteral("slack"),
              "0::/u/session-2.scope\n",
              {}});
    EXPECT_EQ(resolver.resolvePid(800), QStringLiteral("com.tinyspeck.slackmacgap"));
    // With the process gone there is no start time to match, so the cached identity must not be
    // returned.
    proc.remove(800);
    EXPECT_EQ(resolver.resolvePid(800), std::nullopt);
    EXPECT_GT(calls, 0);
}

TEST(AppIdResolver, ReadsTheRealProcessTable) {
    QStringList executables;
    // Answering nothing for every text makes the resolver try all its sources, and the executables
    // it asks about are recorded on the way.
    AppIdResolver resolver([&executables](IdentityKind kind, QStringView text) -> std::optional<QString> {
        if (kind == IdentityKind::executable)
            executables.append(text.toString());
        return std::nullopt;
    });
    EXPECT_EQ(resolver.resolvePid(int(QCoreApplication::applicationPid())), std::nullopt);
    ASSERT_FALSE(executables.isEmpty());
    // The process's own executable must be asked about before those of its parents, so it is the
    // first in the list.
    EXPECT_EQ(executables.first(), QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget());
}
