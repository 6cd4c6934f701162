#pragma once

#include "support/Patience.h"

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QStringList>
#include <functional>
#include <memory>
#include <optional>

namespace kalto::test {

// A PulseAudio daemon for one test, run by pulse-harness.sh in a fresh folder of its own, or the
// ctest fixture's shared daemon (found through KALTO_PULSE_DIR).
class PulseDaemon {
  public:
    // Starts a private daemon; null when it cannot start (the log is printed).
    static std::unique_ptr<PulseDaemon> start();
    // The fixture's daemon; null when the test runs without the fixture.
    static std::unique_ptr<PulseDaemon> fixture();
    ~PulseDaemon();

    QString dir() const { return m_dir; }
    QString server() const { return QStringLiteral("unix:") + m_dir + QStringLiteral("/native"); }
    QString micFifo() const { return m_dir + QStringLiteral("/mic.fifo"); }
    // The environment of a client of this daemon, with extra "NAME=value" entries.
    QProcessEnvironment environment(const QStringList &extra = {}) const;
    // Runs pactl against this daemon; true when it succeeds.
    bool pactl(const QStringList &args) const;
    // Runs pactl against this daemon; its output, trimmed, when it succeeds.
    std::optional<QString> pactlOutput(const QStringList &args) const;
    // Starts a client program (pacat, parec) against this daemon; output goes to the null device.
    std::unique_ptr<QProcess> spawn(const QString &program, const QStringList &args,
                                    const QStringList &extraEnv = {}) const;
    // Kills the daemon at once (as a crash would), keeping its folder.
    void kill();
    // Starts the daemon again in the same folder, at the same address.
    bool restart();

  private:
    explicit PulseDaemon(QString dir, bool owned) : m_dir(std::move(dir)), m_owned(owned) {}
    static bool harness(const QString &command, const QString &dir, bool owned = false);

    QString m_dir;
    bool m_owned = false;
};

// Runs the Qt event loop until `done` or `timeoutMs`; true when done.
bool waitUntil(const std::function<bool()> &done, int timeoutMs);

} // namespace kalto::test
