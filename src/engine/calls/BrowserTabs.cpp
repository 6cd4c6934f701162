/*
 * Finds which of a fixed set of browsers are running and collects tab addresses from them through
 * a reader given by the caller. The ids of running apps come from a replaceable function, by
 * default a scan of the process directory, and are matched against the browser table. The matches
 * are then read one after another, and their results joined. Separately, it runs a helper program
 * under a time and output limit and splits what it prints into a list.
 */
#include "engine/calls/BrowserTabs.h"

#include <QCoro/QCoroProcess>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QSet>

#include <unistd.h>

namespace kalto {

// The table's order is the order in which browsers are asked. The second id is an alternative,
// null when there is none; a browser running under both is still listed once.
const std::array<BrowserTabs::Browser, 7> BrowserTabs::browsers{{
    {u"com.google.Chrome", nullptr, u"active tab"},
    {u"company.thebrowser.Browser", nullptr, u"active tab"},
    {u"com.brave.Browser", nullptr, u"active tab"},
    {u"com.microsoft.edgemac", u"com.microsoft.Edge", u"active tab"},
    {u"com.vivaldi.Vivaldi", nullptr, u"active tab"},
    {u"com.operasoftware.Opera", u"com.opera.Opera", u"active tab"},
    {u"com.apple.Safari", nullptr, u"current tab"},
}};

BrowserTabs::BrowserTabs(RunningApps running, TabReader reader)
    : m_running(std::move(running)), m_reader(std::move(reader)) {
    if (!m_running) {
        // Held by shared pointer so that the resolver lives as long as the function and is reused
        // by each scan.
        auto resolver = std::make_shared<AppIdResolver>();
        m_running = [resolver] { return runningAppIds(*resolver); };
    }
}

std::vector<BrowserTabs::Browser> BrowserTabs::running() const {
    const QStringList ids = m_running();
    const QSet<QString> running(ids.begin(), ids.end());
    std::vector<Browser> out;
    for (const Browser &b : browsers)
        if (running.contains(QString::fromUtf16(b.bundleId)) ||
            (b.linuxId && running.contains(QString::fromUtf16(b.linuxId))))
            out.push_back(b);
    return out;
}

QCoro::Task<QStringList> BrowserTabs::addresses() {
    QStringList out;
    if (!m_reader)
        co_return out;
    // The copy lives in the coroutine, and running() is evaluated once before the first wait, so
    // nothing after a `co_await` touches this object.
    const TabReader reader = m_reader;
    for (const Browser &b : running()) {
        const QStringList found = co_await reader(b);
        out += found;
    }
    co_return out;
}

QStringList BrowserTabs::split(const QByteArray &output) {
    QStringList out;
    const QString text = QString::fromUtf8(output); // invalid bytes become U+FFFD
    for (const QString &line :
         text.split(QRegularExpression(QStringLiteral("[,\\r\\n]")), Qt::SkipEmptyParts)) {
        // A part can be blank without being empty, so it is checked again once trimmed: "a,
        // ,b\r\n" gives "a" and "b".
        const QString part = line.trimmed();
        if (!part.isEmpty())
            out.append(part);
    }
    return out;
}

QCoro::Task<QStringList> BrowserTabs::run(QString program, QStringList arguments, int timeLimitMs,
                                          qint64 outputCap) {
    QProcess process;
    process.setStandardErrorFile(QProcess::nullDevice());
    process.setStandardInputFile(QProcess::nullDevice());
    QByteArray output;
    // Read while it runs, so a chatty helper never stalls on a full pipe; keep at most the cap.
    QObject::connect(&process, &QProcess::readyReadStandardOutput, &process, [&] {
        // The whole chunk is taken off the pipe even when little of it is kept: with a cap of 100
        // and 80 bytes held, a chunk of 50 adds 20.
        const QByteArray chunk = process.readAllStandardOutput();
        if (output.size() < outputCap)
            output += chunk.left(outputCap - output.size());
    });
    QElapsedTimer clock;
    clock.start();
    process.start(program, arguments);
    // Starting is a fork and an exec: quick, and a helper that cannot start says so at once here
    // (the awaitable form would wait for the whole limit).
    if (!process.waitForStarted(timeLimitMs))
        co_return QStringList{};
    // Starting counts against the limit: 30 ms spent of 2000 leaves 1970. The floor of 1 matters
    // because Qt takes a negative wait as no limit.
    const qint64 left = std::max<qint64>(1, timeLimitMs - clock.elapsed());
    const bool finished = co_await qCoro(process).waitForFinished(std::chrono::milliseconds(left));
    if (!finished) {
        // Output gathered before the timeout is discarded. The short wait lets the killed process
        // end before `process` is destroyed.
        process.kill();
        process.waitForFinished(1000);
        co_return QStringList{};
    }
    const QByteArray rest = process.readAllStandardOutput();
    if (output.size() < outputCap)
        output += rest.left(outputCap - output.size());
    co_return split(output);
}

QStringList BrowserTabs::runningAppIds(AppIdResolver &resolver, const QString &procRoot) {
    QStringList ids;
    QSet<QString> seen;
    const uint uid = ::getuid();
    const QDir proc(procRoot);
    for (const QFileInfo &entry : proc.entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool numeric = false;
        const int pid = entry.fileName().toInt(&numeric);
        // Keeps only numbered entries owned by this user. A process may end during the scan, so an
        // id that cannot be resolved is just skipped below.
        if (!numeric || pid <= 0 || entry.ownerId() != uid)
            continue;
        const std::optional<QString> id = resolver.resolvePid(pid);
        if (id && !id->isEmpty() && !seen.contains(*id)) {
            seen.insert(*id);
            ids.append(*id);
        }
    }
    return ids;
}

} // namespace kalto
