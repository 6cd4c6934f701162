// The Model's permission readers and requests, the settings panes, the relaunch, the login item at
// first launch and the screen check.
#include "engine/model/Model.h"

#include "engine/capture/ScreenCheck.h"
#include "engine/text/Log.h"

namespace kalto {

void Model::refreshPermissions() {
    onMainThread();
    setMicAllowed(deps_.permissions->microphone() == IPermissions::Microphone::authorized);
    setScreenAllowed(deps_.permissions->screenAllowed());
}

void Model::setScreenAsked(bool value) {
    write(screenAsked_, value, &Model::screenAskedChanged);
}

void Model::allowMicrophone() {
    onMainThread();
    // Once the system has answered it does not ask again: only its settings change the answer.
    if (deps_.permissions->microphone() != IPermissions::Microphone::notDetermined) {
        openSettings(QStringLiteral("Privacy_Microphone"));
        return;
    }
    spawn(allowMicrophoneTask(), QStringLiteral("microphone request"));
}

QCoro::Task<void> Model::allowMicrophoneTask() {
    const Alive alive = this->alive();
    // Whatever the answer, the welcome window shows the state it left.
    co_await deps_.permissions->requestMicrophone();
    if (!alive)
        co_return;
    refreshPermissions();
    if (onShowWelcome)
        onShowWelcome();
}

void Model::allowScreen() {
    onMainThread();
    // Pressing Allow opens the gate that a refusal closed.
    deps_.screenAccess->reopen();
    refreshPermissions();
    if (!screenAllowed_)
        setScreenAsked(true);
    if (screenAllowed_) {
        spawn(checkScreen(), QStringLiteral("screen check"));
        return;
    }
    spawn(askScreenTask(), QStringLiteral("screen request"));
}

QCoro::Task<void> Model::askScreenTask() {
    const Alive alive = this->alive();
    const bool granted = co_await deps_.permissions->requestScreen();
    if (!alive)
        co_return;
    if (!granted)
        openSettings(QStringLiteral("Privacy_ScreenCapture"));
    refreshPermissions();
}

void Model::openSettings(const QString &pane) {
    onMainThread();
    deps_.permissions->openSettingsPane(pane);
}

void Model::relaunch() {
    onMainThread();
    Log::write(QStringLiteral("reopening for the screen permission"));
    // The new instance waits until this one has ended, however long a running capture takes.
    deps_.permissions->startRelaunch();
    if (onQuit)
        onQuit();
}

void Model::openAtLoginOnce() {
    onMainThread();
    if (deps_.settings->loginItemSet())
        return;
    // The flag goes first: a registration that fails is not tried again at later launches.
    deps_.settings->setLoginItemSet(true);
    deps_.permissions->setLoginItemEnabled(true);
}

bool Model::openAtLogin() const {
    return deps_.permissions->loginItemEnabled();
}

void Model::setOpenAtLogin(bool on) {
    onMainThread();
    deps_.permissions->setLoginItemEnabled(on);
    Q_EMIT openAtLoginChanged();
    Q_EMIT changed();
}

QCoro::Task<void> Model::checkScreen() {
    onMainThread();
    if (!screenAllowed_ || screenChecked_ || checkingScreen_)
        co_return;
    const Alive alive = this->alive();
    setCheckingScreen(true);
    ScreenCheck check(ScreenCheck::Parts{deps_.targeting, deps_.captures, deps_.screenAccess, deps_.clock,
                                         deps_.checkFolder});
    const bool passed = co_await check.run();
    if (!alive)
        co_return;
    if (passed) {
        setScreenChecked(true);
        deps_.settings->setScreenChecked(true);
    }
    if (onShowWelcome)
        onShowWelcome();
    setCheckingScreen(false);
}

} // namespace kalto
