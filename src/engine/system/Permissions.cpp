#include "engine/system/Permissions.h"

#include "engine/text/Log.h"
#include "platform/SystemAccess.h"

#include <QProcess>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <optional>
#include <stdexcept>

#include <fcntl.h>
#include <unistd.h>

namespace kalto {

Permissions::Permissions() : Permissions(System{}) {}

Permissions::Permissions(System system, Autostart autostart)
    : m_system(std::move(system)), m_autostart(std::move(autostart)) {
    if (!m_system.microphoneAvailable)
        m_system.microphoneAvailable = [] {
            // A sound server that does not answer gives no answer, never "no": the last one stands.
            if (const std::optional<bool> answer = askMicrophone())
                return *answer;
            throw std::runtime_error("the sound server did not answer");
        };
    if (!m_system.screenUsable)
        m_system.screenUsable = [] { return !probeScreen().refusal; };
    if (!m_system.findProgram)
        m_system.findProgram = [](const QString &name) { return QStandardPaths::findExecutable(name); };
    if (!m_system.startDetached)
        m_system.startDetached = [](const QString &program, const QStringList &arguments, int input) {
            QProcess process;
            process.setProgram(program);
            process.setArguments(arguments);
            // Opened again through the process's own folder of descriptors: a new reading end of
            // the same pipe, which Qt hands to the program as it starts.
            if (input >= 0)
                process.setStandardInputFile(QStringLiteral("/proc/self/fd/") + QString::number(input));
            return process.startDetached();
        };
    if (m_system.program.isEmpty())
        m_system.program = Autostart::appProgram();
    m_microphone =
        std::make_unique<LastAnswer>(m_system.microphoneAvailable, QStringLiteral("the sound server"));
    m_screen = std::make_unique<LastAnswer>(m_system.screenUsable, QStringLiteral("the X server"));
}

Permissions::~Permissions() = default;

IPermissions::Microphone Permissions::microphone() {
    return m_microphone->get(m_system.probeLimit) ? Microphone::authorized : Microphone::refused;
}

QCoro::Task<bool> Permissions::requestMicrophone() {
    // Nothing to ask on Linux: the answer is the current state.
    const bool allowed = microphone() == Microphone::authorized;
    co_return allowed;
}

bool Permissions::screenAllowed() {
    return m_screen->get(m_system.probeLimit);
}

QCoro::Task<bool> Permissions::requestScreen() {
    const bool allowed = screenAllowed();
    co_return allowed;
}

std::vector<QStringList> Permissions::paneCommands(const QString &pane) {
    if (pane == QLatin1String("Privacy_Microphone"))
        return {{QStringLiteral("pavucontrol"), QStringLiteral("--tab=4")},
                {QStringLiteral("gnome-control-center"), QStringLiteral("sound")}};
    // Screen capture has no setting on X11.
    return {};
}

void Permissions::openSettingsPane(const QString &pane) {
    for (const QStringList &command : paneCommands(pane)) {
        const QString program = m_system.findProgram(command.first());
        if (program.isEmpty())
            continue;
        m_system.startDetached(program, command.mid(1), -1);
        return;
    }
    Log::write(QStringLiteral("settings: nothing on this system opens ") + pane);
}

bool Permissions::loginItemEnabled() {
    return m_autostart.enabled();
}

void Permissions::setLoginItemEnabled(bool enabled) {
    m_autostart.setEnabled(enabled);
}

QString Permissions::relaunchScript() {
    // $0 is the app, never parsed by the shell. `cat` ends at the pipe's end (0), `timeout` stops it
    // after the wait (124); one deadline, whatever the machine's load, and nothing asked again.
    return QStringLiteral("timeout %1 cat >/dev/null || exit 1; exec \"$0\" </dev/null").arg(relaunchWaitSec);
}

void Permissions::startRelaunch() {
    int lifeline[2];
    if (::pipe2(lifeline, O_CLOEXEC) != 0) {
        Log::write(QStringLiteral("relaunch: no pipe to wait on (%1); the app is not started again")
                       .arg(QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    m_system.startDetached(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), relaunchScript(), m_system.program}, lifeline[0]);
    ::close(lifeline[0]);
    // The writing end stays open until this process ends: its closing is what the shell waits for.
    // It is never inherited (close-on-exec), so no program started from here holds it.
    m_lifelines.push_back(lifeline[1]);
}

} // namespace kalto
