// The Model's permission readers, the login item at first launch and the screen check.
#include "engine/model/Model.h"

#include "core/service/SaveError.h"

#include <QDir>
#include <QFile>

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

QCoro::Task<void> Model::checkScreen() {
    onMainThread();
    if (!screenAllowed_ || screenChecked_ || checkingScreen_)
        co_return;
    const Alive alive = this->alive();
    setCheckingScreen(true);
    const QString file = QDir(deps_.checkFolder).filePath(QStringLiteral("kalto-recorder-check.mp4"));
    std::shared_ptr<ICapture> capture;
    bool begun = false;
    bool passed = false;
    bool screenRefused = true; // a sound or writer failure fails the check without closing the gate
    try {
        const TargetChoice choice = co_await deps_.targeting->target(noCall());
        if (!alive)
            co_return;
        capture = deps_.captures->make(file, false);
        co_await capture->begin(choice.target, choice.own);
        begun = true;
        if (!alive)
            co_return;
        co_await deps_.clock->sleep(0.5);
        if (!alive)
            co_return;
        begun = false;
        co_await capture->end();
        passed = true;
    } catch (const CaptureError &error) {
        screenRefused = error.refusal().has_value();
    } catch (...) {
    }
    if (!alive)
        co_return;
    if (!passed && begun) {
        // None is left running.
        try {
            co_await capture->end();
        } catch (...) {
        }
        if (!alive)
            co_return;
    }
    if (passed) {
        setScreenChecked(true);
        deps_.settings->setScreenChecked(true);
    } else if (screenRefused) {
        deps_.screenAccess->block();
    }
    QFile::remove(file);
    if (onShowWelcome)
        onShowWelcome();
    setCheckingScreen(false);
}

} // namespace kalto
