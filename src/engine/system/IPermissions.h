#pragma once

#include <QCoroTask>
#include <QString>

namespace kalto {

// What the system says about the app's access to the microphone and the screen, the settings panes
// that change it, the login item and the relaunch after a grant. Main thread only.
class IPermissions {
  public:
    virtual ~IPermissions() = default;

    // The microphone's authorisation status.
    enum class Microphone { notDetermined, authorized, refused };
    virtual Microphone microphone() = 0;
    // Asks the system for the microphone (a prompt where the system has one); resolves on the main
    // thread when the system answers, with whether access is granted.
    virtual QCoro::Task<bool> requestMicrophone() = 0;

    // The screen-capture preflight: whether the screen may be read. Never prompts.
    virtual bool screenAllowed() = 0;
    // Asks the system for screen capture (its prompt); resolves with whether access is granted.
    virtual QCoro::Task<bool> requestScreen() = 0;

    // Opens a privacy settings pane: "Privacy_Microphone" or "Privacy_ScreenCapture". A pane the
    // system lacks opens nothing.
    virtual void openSettingsPane(const QString &pane) = 0;

    // Whether the app is registered to open at login.
    virtual bool loginItemEnabled() = 0;
    // Registers (true) or unregisters (false) the app as a login item; errors are ignored.
    virtual void setLoginItemEnabled(bool enabled) = 0;

    // Starts a new instance of the app that begins once this process has ended; a failure to start
    // it is ignored. Ending this process is the caller's next step.
    virtual void startRelaunch() = 0;
};

} // namespace kalto
