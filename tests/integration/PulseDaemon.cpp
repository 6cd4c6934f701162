/*
 * Runs a PulseAudio daemon for tests by calling an outside harness program with a start or stop
 * command and a folder. That folder ties the parts together: the client environment, the pactl
 * runs and the kill all derive their paths from it. The ownership flag decides whether destruction
 * also stops the daemon.
 */
#include "PulseDaemon.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QThread>
#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace kalto::test {

bool PulseDaemon::harness(const QString &command, const QString &dir, bool owned) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    QStringList args{command, dir};
    if (owned) // the daemon goes when this test program goes, even when it crashes
        args.append(QString::number(QCoreApplication::applicationPid()));
    p.start(QStringLiteral(KALTO_PULSE_HARNESS), args);
    // The wait also fails when the program cannot start or runs past 30 seconds, so those cases
    // count as failure just as a non-zero exit code does.
    const bool ok = p.waitForFinished(30000) && p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
    if (!ok)
        std::fprintf(stderr, "%s\n", p.readAll().constData());
    return ok;
}

std::unique_ptr<PulseDaemon> PulseDaemon::start() {
    // A short folder under the temporary folder: the socket path must stay under 108 bytes.
    QByteArray pattern = qgetenv("TMPDIR");
    if (pattern.isEmpty())
        pattern = "/tmp";
    pattern += "/kalto-pulse-XXXXXX";
    // mkdtemp replaces the X characters in place, so pattern holds the real folder name only after
    // this call.
    if (!mkdtemp(pattern.data()))
        return nullptr;
    const QString dir = QString::fromLocal8Bit(pattern);
    if (!harness(QStringLiteral("start"), dir, true)) {
        QDir(dir).removeRecursively();
        return nullptr;
    }
    return std::unique_ptr<PulseDaemon>(new PulseDaemon(dir, true));
}

std::unique_ptr<PulseDaemon> PulseDaemon::fixture() {
    const QString dir = qEnvironmentVariable("KALTO_PULSE_DIR");
    if (dir.isEmpty() || !QFile::exists(dir + QStringLiteral("/native")))
        return nullptr;
    return std::unique_ptr<PulseDaemon>(new PulseDaemon(dir, false));
}

PulseDaemon::~PulseDaemon() {
    // A fixture daemon is left running, since other tests share it.
    if (m_owned)
        harness(QStringLiteral("stop"), m_dir);
}

QProcessEnvironment PulseDaemon::environment(const QStringList &extra) const {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("PULSE_SERVER"), server());
    env.insert(QStringLiteral("PULSE_CLIENTCONFIG"), m_dir + QStringLiteral("/client.conf"));
    env.remove(QStringLiteral("PULSE_PROP"));
    // Extras go in last, so they override the values above. Each entry needs an equals sign and is
    // split at the first: "A=b=c" sets A to "b=c".
    for (const QString &e : extra) {
        const qsizetype eq = e.indexOf(u'=');
        env.insert(e.first(eq), e.sliced(eq + 1));
    }
    return env;
}

bool PulseDaemon::pactl(const QStringList &args) const {
    // Success with no output is an empty string, not nullopt, so it still counts as true.
    return pactlOutput(args).has_value();
}

std::optional<QString> PulseDaemon::pactlOutput(const QStringList &args) const {
    QProcess p;
    p.setProcessEnvironment(environment());
    p.start(QStringLiteral("pactl"), args);
    if (!p.waitForFinished(10000) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0)
        return std::nullopt;
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

std::unique_ptr<QProcess> PulseDaemon::spawn(const QString &program, const QStringList &args,
                                             const QStringList &extraEnv) const {
    auto p = std::make_unique<QProcess>();
    p->setProcessEnvironment(environment(extraEnv));
    p->setStandardOutputFile(QProcess::nullDevice());
    p->setStandardInputFile(QProcess::nullDevice());
    p->start(program, args);
    if (!p->waitForStarted(5000))
        return nullptr;
    return p;
}

void PulseDaemon::kill() {
    QFile f(m_dir + QStringLiteral("/pid"));
    if (!f.open(QIODevice::ReadOnly))
        return;
    const int pid = f.readAll().trimmed().toInt();
    // Unreadable text parses to 0, and signalling process 0 would hit the test's own process
    // group.
    if (pid > 0)
        ::kill(pid, SIGKILL);
}

bool PulseDaemon::restart() {
    return harness(QStringLiteral("start"), m_dir);
}

bool waitUntil(const std::function<bool()> &done, int timeoutMs) {
    QElapsedTimer timer;
    timer.start();
    // The condition is checked before the time, so it runs at least once even with a timeout of 0.
    while (!done()) {
        if (timer.elapsed() > timeoutMs)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QThread::msleep(5);
    }
    return true;
}

} // namespace kalto::test
