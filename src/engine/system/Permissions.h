#pragma once

#include "engine/system/Autostart.h"
#include "engine/system/IPermissions.h"
#include "engine/system/LastAnswer.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace kalto {

// What Linux says about the app's access to the microphone and the screen. Neither has a per-app
// permission or a prompt here:
// - the microphone is allowed when the sound server answers and has a default input that is not the
//   monitor of an output; it is never "not determined", so asking for it opens the sound settings;
// - the screen is allowed when an X server answers with MIT-SHM and XFIXES.
// Both are asked off the calling thread (the main thread) and waited for at most `probeLimit`: a
// paused X server or a sound server that hangs leaves the last answer standing.
// Settings panes map to the desktop's settings programs found on PATH; the login item is an XDG
// autostart entry; a relaunch waits for this process to end before it starts the app again.
class Permissions final : public IPermissions {
  public:
    struct System {
        std::function<bool()> microphoneAvailable; // default: asks the sound server
        std::function<bool()> screenUsable;        // default: asks the X server
        // The full path of a program on PATH, empty when there is none.
        std::function<QString(const QString &)> findProgram;
        // Starts a program that outlives this process, with the file descriptor `input` as its
        // standard input (-1: this process's own); false when it could not start.
        std::function<bool(const QString &, const QStringList &, int input)> startDetached;
        QString program; // the app to start again; default: Autostart::appProgram()
        // How long the microphone and the screen are waited for, each time they are asked.
        std::chrono::milliseconds probeLimit{1000};
    };

    Permissions();
    explicit Permissions(System system, Autostart autostart = Autostart());
    ~Permissions() override;
    Permissions(const Permissions &) = delete;
    Permissions &operator=(const Permissions &) = delete;

    Microphone microphone() override;
    QCoro::Task<bool> requestMicrophone() override;
    bool screenAllowed() override;
    QCoro::Task<bool> requestScreen() override;
    void openSettingsPane(const QString &pane) override;
    bool loginItemEnabled() override;
    void setLoginItemEnabled(bool enabled) override;
    void startRelaunch() override;

    // The commands that can open a pane, in the order they are tried.
    static std::vector<QStringList> paneCommands(const QString &pane);
    // The shell command of the relaunch: waits (at most relaunchWaitSec) until this process has
    // ended, then starts $0; gives up when it is still there. Its standard input is a pipe whose
    // writing end only this process holds: the pipe reaches its end when this process has ended,
    // however it ends, and whichever process takes its id afterwards.
    static QString relaunchScript();
    static constexpr int relaunchWaitSec = 60;

  private:
    System m_system;
    Autostart m_autostart;
    std::unique_ptr<LastAnswer> m_microphone;
    std::unique_ptr<LastAnswer> m_screen;
    std::vector<int> m_lifelines; // the pipes' writing ends of the relaunches started; never closed
};

} // namespace kalto
