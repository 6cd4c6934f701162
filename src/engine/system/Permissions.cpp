#include "engine/system/Permissions.h"

#include "engine/text/Log.h"
#include "platform/SystemAccess.h"

#include <QCoreApplication>
#include <QProcess>
#include <QStandardPaths>

#include <optional>
#include <stdexcept>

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
        m_system.startDetached = [](const QString &program, const QStringList &arguments) {
            return QProcess::startDetached(program, arguments);
        };
    if (m_system.program.isEmpty())
        m_system.program = Autostart::appProgram();
    if (m_system.pid == 0)
        m_system.pid = QCoreApplication::applicationPid();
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
        m_system.startDetached(program, command.mid(1));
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

const char *Permissions::relaunchScript() {
    // $0 is the app, $1 the old process; neither is ever parsed by the shell. A zombie counts as ended.
    return "alive() { kill -0 \"$1\" 2>/dev/null && ! grep -qs '^State:[[:space:]]*Z' \"/proc/$1/status\"; "
           "}; "
           "sleep 1; i=0; "
           "while alive \"$1\" && [ \"$i\" -lt 600 ]; do sleep 0.1; i=$((i+1)); done; "
           "alive \"$1\" && exit 1; "
           "exec \"$0\"";
}

void Permissions::startRelaunch() {
    m_system.startDetached(QStringLiteral("/bin/sh"),
                           {QStringLiteral("-c"), QString::fromUtf8(relaunchScript()), m_system.program,
                            QString::number(m_system.pid)});
}

} // namespace kalto
