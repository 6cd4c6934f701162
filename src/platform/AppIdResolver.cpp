/*
 * Finds an application id by collecting the names a process goes by in /proc and passing them
 * through a lookup table and a preference test. resolve() asks processIds() for the names of the
 * process and then of its ancestors; processIds() reads the entries with readProc() and lets the
 * static parsers reduce them. An accepted id ends the search at once, while the first id merely
 * found is kept until the search runs out. The cache is shared by these steps, and a pointer into
 * it holds only until the next processIds() call.
 */
#include "platform/AppIdResolver.h"

#include "core/calls/CallRules.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <charconv>

namespace kalto {

namespace {

// Bounds what one entry can bring into memory; longer content is cut, which still leaves argv[0]
// at the front of a long command line.
constexpr qint64 maxProcRead = 64 * 1024;

// Empty text is refused, so a name ending in a bare "-" is not cut as if a random suffix followed.
bool isHexWord(QStringView s) {
    if (s.isEmpty())
        return false;
    for (QChar c : s) {
        const char16_t u = c.unicode();
        if (!((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'f') || (u >= u'A' && u <= u'F')))
            return false;
    }
    return true;
}

// systemd unit-name escaping: "\x2d" stands for "-", and so on.
QString unescapeUnit(QStringView s) {
    QString out;
    out.reserve(s.size());
    for (qsizetype i = 0; i < s.size(); ++i) {
        // The bound makes sure both digits exist before they are sliced. An incomplete or non-hex
        // escape is copied as it stands.
        if (s[i] == u'\\' && i + 3 < s.size() && s[i + 1] == u'x' && isHexWord(s.sliced(i + 2, 2))) {
            out.append(QChar(s.sliced(i + 2, 2).toUShort(nullptr, 16)));
            i += 3;
        } else {
            out.append(s[i]);
        }
    }
    return out;
}

// The leaf unit of a process's control group: the "0::" (unified) line, else the "name=systemd" one.
QString leafUnit(QByteArrayView cgroup) {
    QString unified, legacy;
    for (QByteArrayView line : QByteArray(cgroup.data(), cgroup.size()).split('\n')) {
        const qsizetype first = line.indexOf(':');
        // This position counts from just after the first colon, hence the two additions below: in
        // "0::/a/b.scope" first is 1, second is 0 and the path starts at 3. Later colons stay part
        // of the path.
        const qsizetype second = first < 0 ? -1 : line.sliced(first + 1).indexOf(':');
        if (second < 0)
            continue;
        const QByteArrayView controllers = line.sliced(first + 1, second);
        const QByteArrayView path = line.sliced(first + 1 + second + 1);
        if (line.first(first) == "0" && controllers.isEmpty())
            unified = QString::fromUtf8(path);
        else if (controllers == "name=systemd")
            legacy = QString::fromUtf8(path);
    }
    const QString path = unified.isEmpty() ? legacy : unified;
    // Without a slash lastIndexOf gives -1, so the whole path, even an empty one, is the result.
    return path.sliced(path.lastIndexOf(u'/') + 1);
}

} // namespace

AppIdResolver::AppIdResolver(Table table, Preference preferred, QString procRoot)
    : m_table(std::move(table)), m_preferred(std::move(preferred)), m_procRoot(std::move(procRoot)) {
    if (!m_preferred)
        m_preferred = [](QStringView id) { return audioOwner(id).has_value(); };
}

std::optional<AppIdResolver::ProcStat> AppIdResolver::parseStat(QByteArrayView stat) {
    // "pid (comm) state ppid ... starttime ...": comm may hold anything, so fields count from the last ")".
    const qsizetype close = stat.lastIndexOf(')');
    if (close < 0)
        return std::nullopt;
    // simplified() drops the blank after the ")", which makes the state the first field: "42 (a)
    // b) S 7 ..." gives "S", "7" and so on.
    const QList<QByteArray> fields =
        QByteArray(stat.sliced(close + 1).data(), stat.size() - close - 1).simplified().split(' ');
    // fields[0] is field 3 (state): the parent is field 4, the start time field 22.
    if (fields.size() < 20)
        return std::nullopt;
    ProcStat out;
    const QByteArray &parent = fields[1];
    const QByteArray &start = fields[19];
    if (std::from_chars(parent.data(), parent.data() + parent.size(), out.parent).ec != std::errc{} ||
        std::from_chars(start.data(), start.data() + start.size(), out.startTime).ec != std::errc{})
        return std::nullopt;
    return out;
}

QString AppIdResolver::flatpakIdOf(QByteArrayView flatpakInfo) {
    bool inApplication = false;
    for (const QByteArray &raw : QByteArray(flatpakInfo.data(), flatpakInfo.size()).split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Every section header sets this anew, so a "name" key of another section is not
            // taken.
            inApplication = line == "[Application]";
            continue;
        }
        if (inApplication && line.startsWith("name")) {
            // The prefix test above lets "names=x" through as well; comparing the trimmed key
            // rejects it and still accepts "name = x".
            const qsizetype eq = line.indexOf('=');
            if (eq >= 0 && line.first(eq).trimmed() == "name")
                return QString::fromUtf8(line.sliced(eq + 1).trimmed());
        }
    }
    return {};
}

std::optional<AppIdResolver::ScopeId> AppIdResolver::scopeIdOf(QByteArrayView cgroup) {
    QString unit = leafUnit(cgroup);
    const bool scope = unit.endsWith(u".scope");
    const bool service = unit.endsWith(u".service");
    if (!scope && !service)
        return std::nullopt;
    unit.truncate(unit.lastIndexOf(u'.'));

    // Snaps: "snap.<snap>.<app>[.<uuid>]" runs the desktop id "<snap>_<app>".
    if (unit.startsWith(u"snap.")) {
        const QStringList parts = unit.sliced(5).split(u'.');
        if (parts.size() < 2 || parts[0].isEmpty() || parts[1].isEmpty())
            return std::nullopt;
        // For example "snap.foo.bar.1234.scope" has the parts "foo", "bar" and "1234" and gives
        // "foo_bar".
        return ScopeId{IdentityKind::desktopId, parts[0] + u'_' + parts[1]};
    }
    // Older GNOME: "gnome-launched-<desktop id>-<pid>".
    if (unit.startsWith(u"gnome-launched-")) {
        QString rest = unit.sliced(15);
        const qsizetype dash = rest.lastIndexOf(u'-');
        // The tail goes only when it looks like a number, since the id may contain dashes itself;
        // decimal digits pass the hex test.
        if (dash > 0 && isHexWord(QStringView(rest).sliced(dash + 1)))
            rest.truncate(dash);
        if (rest.isEmpty())
            return std::nullopt;
        return ScopeId{IdentityKind::desktopId, unescapeUnit(rest)};
    }
    // Desktop environments: "app[-<launcher>]-<id>-<random>.scope" or
    // "app[-<launcher>]-<id>[@<random>].service", where a "-" inside the id itself is escaped.
    if (!unit.startsWith(u"app-"))
        return std::nullopt;
    QString rest = unit.sliced(4);
    if (service) {
        const qsizetype at = rest.indexOf(u'@');
        if (at >= 0)
            rest.truncate(at);
    } else {
        const qsizetype dash = rest.lastIndexOf(u'-');
        if (dash > 0 && isHexWord(QStringView(rest).sliced(dash + 1)))
            rest.truncate(dash);
    }
    QString launcher;
    // "app-gnome-foo\x2dbar-1234.scope" has lost "app-" and "-1234" by now; the first dash splits
    // off "gnome" and leaves "foo\x2dbar". Unescaping waits until the return, because a decoded
    // "-" would be taken for a separator. With no dash left there is no launcher and the rest is
    // the id.
    const qsizetype dash = rest.indexOf(u'-');
    if (dash >= 0) {
        launcher = rest.first(dash);
        rest = rest.sliced(dash + 1);
    }
    if (rest.isEmpty())
        return std::nullopt;
    const IdentityKind kind = launcher == u"flatpak" ? IdentityKind::flatpakId : IdentityKind::desktopId;
    return ScopeId{kind, unescapeUnit(rest)};
}

// An entry that cannot be opened gives the same empty bytes as an empty one, and the parsers then
// find nothing in it.
QByteArray AppIdResolver::readProc(int pid, const char *entry) const {
    QFile file(m_procRoot + u'/' + QString::number(pid) + u'/' + QLatin1StringView(entry));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return file.read(maxProcRead);
}

// Null when the pid is not positive or its stat cannot be parsed. The stat is read on every call,
// since the start time tells whether a cached entry still belongs to this process; a hit saves the
// other reads.
const AppIdResolver::ProcessIds *AppIdResolver::processIds(int pid) {
    if (pid <= 0)
        return nullptr;
    const std::optional<ProcStat> stat = parseStat(readProc(pid, "stat"));
    if (!stat) {
        m_cache.remove(pid);
        return nullptr;
    }
    auto it = m_cache.find(pid);
    if (it != m_cache.end() && it->startTime == stat->startTime)
        return &*it;

    // A full cache first loses the processes that no longer exist, and is emptied only if all that
    // does not bring it below the limit.
    if (m_cache.size() >= maxCachedProcesses) {
        for (auto i = m_cache.begin(); i != m_cache.end();)
            i = QFileInfo::exists(m_procRoot + u'/' + QString::number(i.key())) ? std::next(i)
                                                                                : m_cache.erase(i);
        if (m_cache.size() >= maxCachedProcesses)
            m_cache.clear();
    }

    ProcessIds ids;
    ids.startTime = stat->startTime;
    ids.parent = stat->parent;
    const QString flatpak = flatpakIdOf(readProc(pid, "root/.flatpak-info"));
    if (!flatpak.isEmpty())
        ids.flatpak.append(flatpak);
    ids.scope = scopeIdOf(readProc(pid, "cgroup"));
    QString exe =
        QFileInfo(m_procRoot + u'/' + QString::number(pid) + QStringLiteral("/exe")).symLinkTarget();
    // Linux adds this 10-character suffix to the link when the running file was removed or
    // replaced, as an update does; with it the name would not match the table.
    if (exe.endsWith(QLatin1StringView(" (deleted)")))
        exe.chop(10);
    if (!exe.isEmpty())
        ids.executables.append(exe);
    const QByteArray cmdline = readProc(pid, "cmdline");
    // Arguments are separated by NUL bytes; without one the whole text is argv[0].
    const QString argv0 =
        QString::fromUtf8(cmdline.first(cmdline.indexOf('\0') < 0 ? cmdline.size() : cmdline.indexOf('\0')));
    if (!argv0.isEmpty() && argv0 != exe)
        ids.executables.append(argv0);
    // Inserting also replaces the outdated entry of a reused pid.
    return &*m_cache.insert(pid, std::move(ids));
}

std::optional<QString> AppIdResolver::resolve(const Hints &hints) {
    std::optional<QString> fallback;
    // True when the candidate wins; a rejected one is kept as the fallback when it is the first.
    auto wins = [&](IdentityKind kind, QStringView text) -> std::optional<QString> {
        if (text.isEmpty())
            return std::nullopt;
        std::optional<QString> id = m_table(kind, text);
        if (!id)
            return std::nullopt;
        if (m_preferred(*id))
            return id;
        // Set once for the whole search, so an id found for the process itself goes before one
        // found for a parent.
        if (!fallback)
            fallback = id;
        return std::nullopt;
    };
    // Steps 2 to 4 for one process; `hints` only for the process itself.
    auto fromProcess = [&](const ProcessIds *ids, const Hints *own) -> std::optional<QString> {
        if (own)
            if (auto id = wins(IdentityKind::flatpakId, own->portalAppId))
                return id;
        if (ids) {
            for (const QString &flatpak : ids->flatpak)
                if (auto id = wins(IdentityKind::flatpakId, flatpak))
                    return id;
            if (ids->scope)
                if (auto id = wins(ids->scope->kind, ids->scope->id))
                    return id;
        }
        if (own)
            if (auto id = wins(IdentityKind::executable, own->processBinary))
                return id;
        if (ids)
            for (const QString &exe : ids->executables)
                if (auto id = wins(IdentityKind::executable, exe))
                    return id;
        if (own)
            for (const QString &part : own->windowClass)
                if (auto id = wins(IdentityKind::wmClass, part))
                    return id;
        return std::nullopt;
    };

    if (auto id = wins(IdentityKind::pulseAppId, hints.applicationId))
        return id;
    // Without a pid, or with an unreadable one, the hints alone are still tried.
    const ProcessIds *ids = hints.pid ? processIds(*hints.pid) : nullptr;
    if (auto id = fromProcess(ids, &hints))
        return id;
    // Copy what is needed: the cache may rehash while parents are read.
    int parent = ids ? ids->parent : 0;
    // Stops at pid 1, the init process, and at 0, which means no known parent.
    for (int step = 0; step < maxParentSteps && parent > 1; ++step) {
        const ProcessIds *parentIds = processIds(parent);
        if (!parentIds)
            break;
        // The hints describe the original process only, so parents are judged by /proc alone.
        if (auto id = fromProcess(parentIds, nullptr))
            return id;
        parent = parentIds->parent;
    }
    return fallback;
}

} // namespace kalto
