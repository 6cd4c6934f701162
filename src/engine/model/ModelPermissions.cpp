// The Model's permission readers, the login item at first launch and the screen check.
#include "engine/model/Model.h"

#include "engine/capture/ScreenCheck.h"

namespace kalto {

void Model::refreshPermissions() {
    onMainThread();
    setMicAllowed(deps_.permissions->microphone() == IPermissions::Microphone::authorized);
    setScreenAllowed(deps_.permissions->screenAllowed());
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
