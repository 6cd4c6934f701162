#pragma once

#include "core/calls/AppIdentity.h"

#include <QHash>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <functional>
#include <optional>

namespace kalto {

// Turns a process (and what its sound stream or window says about itself) into the reverse-DNS
// application id the call rules key on. The candidates are tried in this order:
//   1. the stream's "application.id";
//   2. the Flatpak id: the portal's app id given by the sound server, else /proc/<pid>/root/.flatpak-info;
//   3. the desktop id of the snap or systemd scope the process runs in (/proc/<pid>/cgroup);
//   4. the alias table of executable names: the stream's "application.process.binary", the
//      process's executable and its argv[0], and the window's WM_CLASS parts;
//   5. steps 2 to 4 for the parent processes, up to maxParentSteps steps up.
// The first candidate that the `preferred` test accepts wins (by default: an id the call rules
// recognise); when none is accepted, the first candidate found at all. So a call application
// started from a terminal whose scope carries the terminal's own id is still seen as itself.
// What comes from /proc is cached per (pid, process start time), so a reused pid is not mistaken.
// Not thread-safe: one resolver per thread.
class AppIdResolver {
  public:
    using Table = std::function<std::optional<QString>(IdentityKind, QStringView)>;
    using Preference = std::function<bool(QStringView appId)>;

    // What the caller knows besides the process id; every member is optional.
    struct Hints {
        std::optional<int> pid;
        QString applicationId;   // a sound stream's "application.id"
        QString portalAppId;     // "pipewire.access.portal.app_id" (a Flatpak id)
        QString processBinary;   // "application.process.binary"
        QStringList windowClass; // both parts of an X window's WM_CLASS
        bool operator==(const Hints &) const = default;
    };

    static constexpr int maxParentSteps = 4;
    static constexpr qsizetype maxCachedProcesses = 512;

    explicit AppIdResolver(Table table = linuxAppId, Preference preferred = {},
                           QString procRoot = QStringLiteral("/proc"));

    std::optional<QString> resolve(const Hints &hints);
    std::optional<QString> resolvePid(int pid) { return resolve(Hints{pid, {}, {}, {}, {}}); }

    // The pure readers of /proc contents, public for tests.
    struct ProcStat {
        int parent = 0;
        unsigned long long startTime = 0;
        bool operator==(const ProcStat &) const = default;
    };
    static std::optional<ProcStat> parseStat(QByteArrayView stat);
    static QString flatpakIdOf(QByteArrayView flatpakInfo);
    struct ScopeId {
        IdentityKind kind = IdentityKind::desktopId;
        QString id;
        bool operator==(const ScopeId &) const = default;
    };
    static std::optional<ScopeId> scopeIdOf(QByteArrayView cgroup);

  private:
    struct ProcessIds {
        unsigned long long startTime = 0;
        int parent = 0;
        QStringList flatpak; // ids of kind flatpakId
        std::optional<ScopeId> scope;
        QStringList executables; // names of kind executable
    };

    const ProcessIds *processIds(int pid);
    QByteArray readProc(int pid, const char *entry) const;

    Table m_table;
    Preference m_preferred;
    QString m_procRoot;
    QHash<int, ProcessIds> m_cache;
};

} // namespace kalto
