/*
 * Plays the capture, its factory, the screen gate and the targeting by script. Calls are written
 * to the journal before they wait or fail, so a test can check their order even for calls that
 * never finish. The factory copies its defaults into each capture it makes; after that, the test
 * changes the capture itself.
 */
#include "fakes/engine/FakeCapture.h"

#include "core/service/SaveError.h"

namespace kalto::fakes {

QString targetText(const CaptureTarget &target) {
    if (const ScreenWindow *w = target.windowOf())
        return QStringLiteral("window ") + QString::number(w->id);
    return QStringLiteral("screen ") + QString::number(target.displayOf()->id);
}

namespace {
CaptureAimed aimOf(const CaptureTarget &target) {
    if (const ScreenWindow *w = target.windowOf())
        return CaptureAimed{CaptureAimed::Kind::window, w->id};
    return CaptureAimed{CaptureAimed::Kind::display, target.displayOf()->id};
}
} // namespace

// The capture must come from FakeCaptures::make, which sets self_. The shared pointer passed on
// keeps it alive while begin waits.
QCoro::Task<void> FakeCapture::begin(Target target, std::optional<OwnApp> excluding) {
    journal_.add(QStringLiteral("capture: begin ") + targetText(target));
    excluded_ = std::move(excluding);
    return beginOn(self_.lock(), std::move(target));
}

QCoro::Task<void> FakeCapture::beginOn(std::shared_ptr<FakeCapture> self, Target target) {
    if (self->holdBegin)
        co_await self->beginGate.wait();
    // Looked at after the wait, so a test can still set the error while begin is held. On failure
    // aimed_ stays as it was.
    if (self->beginError)
        throw *self->beginError;
    self->aimed_ = aimOf(target);
}

QCoro::Task<void> FakeCapture::aim(Target target, std::optional<OwnApp>) {
    journal_.add(QStringLiteral("capture: aim ") + targetText(target));
    aimed_ = aimOf(target);
    co_return;
}

QCoro::Task<ICapture::Result> FakeCapture::end() {
    journal_.add(QStringLiteral("capture: end"));
    ++ends_;
    return endOn(self_.lock());
}

QCoro::Task<ICapture::Result> FakeCapture::endOn(std::shared_ptr<FakeCapture> self) {
    // The first result is kept: a later end gives it again without waiting, though ends_ counts
    // that call too.
    if (self->ended_) {
        Result same = *self->ended_;
        co_return same;
    }
    Result result = self->result;
    if (self->holdEnd)
        result = co_await self->endGate.wait();
    self->ended_ = result;
    co_return result;
}

std::shared_ptr<ICapture> FakeCaptures::make(const QString &videoPath, bool withVideo) {
    journal_.add(QStringLiteral("capture: make ") + videoPath +
                 (withVideo ? QStringLiteral(" video") : QStringLiteral(" sound")));
    auto capture = std::make_shared<FakeCapture>(journal_, videoPath, withVideo);
    // Held weakly in the capture, as a strong pointer to itself would never let it be freed.
    capture->self_ = capture;
    capture->beginError = beginError;
    capture->result = result;
    capture->holdBegin = holdBegin;
    capture->holdEnd = holdEnd;
    made.push_back(capture);
    return capture;
}

void FakeCaptures::releaseAll() {
    for (const auto &capture : made) {
        capture->beginGate.resolve();
        capture->endGate.resolve(capture->result);
    }
}

QCoro::Task<std::optional<ScreenContent>> FakeScreenAccess::content(bool onScreenOnly) {
    journal_.add(QStringLiteral("screen: content") +
                 (onScreenOnly ? QStringLiteral(" on screen") : QString()));
    std::optional<ScreenContent> result;
    // A closed gate gives no content without looking at the screen; a missing screen closes the
    // gate first, then gives none.
    if (!blocked_) {
        result = screen;
        if (!result)
            block();
    }
    co_return result;
}

void FakeScreenAccess::block() {
    if (blocked_)
        return;
    journal_.add(QStringLiteral("screen: block"));
    // Set before the callback, so a block called from inside it returns at once. Repeated calls
    // are neither journalled nor counted until reopen.
    blocked_ = true;
    ++blocks_;
    if (onBlocked_)
        onBlocked_();
}

FakeTargeting::FakeTargeting(Journal &journal) : journal_(journal) {
    ScreenDisplay main;
    main.id = 1;
    main.frame = PixelRect{0, 0, 1920, 1080};
    main.primary = true;
    choice = TargetChoice{CaptureTarget::display(main), OwnApp{4242, {}}};
}

QCoro::Task<TargetChoice> FakeTargeting::target(Call call) {
    journal_.add(QStringLiteral("targeting: target ") + callAppText(call.app));
    std::optional<Pending<void>> gate;
    if (holdTarget) {
        targetGates.emplace_back();
        // The gate is copied out of the vector, because another held call may grow it and move its
        // elements during the wait.
        gate = targetGates.back();
    }
    if (gate)
        co_await gate->wait();
    if (error)
        throw SaveFailure(*error);
    TargetChoice result = choice;
    co_return result;
}

QCoro::Task<void> FakeTargeting::follow(Call call, std::shared_ptr<ICapture>) {
    journal_.add(QStringLiteral("targeting: follow ") + callAppText(call.app));
    ++follows;
    if (holdFollow) {
        followGates.emplace_back();
        Pending<void> gate = followGates.back();
        co_await gate.wait();
    }
}

void FakeTargeting::releaseAll() {
    // The holds are lifted first, so code resumed by a gate cannot add new gates to the vectors
    // being walked.
    holdTarget = holdFollow = false;
    for (auto &g : targetGates)
        g.resolve();
    for (auto &g : followGates)
        g.resolve();
}

} // namespace kalto::fakes
