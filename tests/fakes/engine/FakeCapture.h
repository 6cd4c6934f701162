#pragma once

#include "core/service/SaveError.h"
#include "engine/calls/ITargeting.h"
#include "engine/capture/ICapture.h"
#include "engine/capture/IScreenAccess.h"
#include "fakes/engine/Journal.h"
#include "fakes/engine/Pending.h"

#include <memory>
#include <optional>
#include <vector>

namespace kalto::fakes {

// Describes a target the way the fakes write it: "screen <id>" or "window <id>".
QString targetText(const CaptureTarget &target);

// A capture that films nothing. Its calls go to the journal ("capture: begin screen 1",
// "capture: aim window 7", "capture: end"); begin and end answer at once or wait for the test.
class FakeCapture final : public ICapture {
  public:
    FakeCapture(Journal &journal, QString path, bool withVideo)
        : journal_(journal), path_(std::move(path)), withVideo_(withVideo) {}

    void setOnBroken(OnBroken onBroken) override { onBroken_ = std::move(onBroken); }
    void setDisplays(QList<ScreenDisplay> displays) override { displays_ = std::move(displays); }
    QCoro::Task<void> begin(Target target, std::optional<OwnApp> excluding) override;
    QCoro::Task<void> aim(Target target, std::optional<OwnApp> excluding) override;
    QCoro::Task<Result> end() override;
    std::optional<Aimed> aimed() const override { return aimed_; }

    // ---- the test's side
    const QString &path() const { return path_; }
    bool withVideo() const { return withVideo_; }
    const QList<ScreenDisplay> &displays() const { return displays_; }
    const std::optional<OwnApp> &excluded() const { return excluded_; }
    int ends() const { return ends_; }
    // Answers: begin fails with beginError when set; end gives result.
    std::optional<CaptureError> beginError;
    Result result{12.0, {}};
    // When set, begin or end waits until the test resolves beginGate or endGate.
    bool holdBegin = false;
    bool holdEnd = false;
    Pending<void> beginGate;
    Pending<Result> endGate;
    // Reports the capture as stopped by itself, as the capture's own thread would.
    void breakStream(CaptureBreak why = CaptureBreak::streamStopped) {
        if (onBroken_)
            onBroken_(why);
    }

  private:
    static QCoro::Task<void> beginOn(std::shared_ptr<FakeCapture> self, Target target);
    static QCoro::Task<Result> endOn(std::shared_ptr<FakeCapture> self);

    Journal &journal_;
    QString path_;
    bool withVideo_;
    OnBroken onBroken_;
    QList<ScreenDisplay> displays_;
    std::optional<OwnApp> excluded_;
    std::optional<Aimed> aimed_;
    int ends_ = 0;
    std::optional<Result> ended_;
    std::weak_ptr<FakeCapture> self_;
    friend class FakeCaptures;
};

// Makes fake captures; each new one takes the defaults set here. "capture: make <path> video|sound".
class FakeCaptures final : public ICaptureFactory {
  public:
    explicit FakeCaptures(Journal &journal) : journal_(journal) {}
    std::shared_ptr<ICapture> make(const QString &videoPath, bool withVideo) override;

    std::vector<std::shared_ptr<FakeCapture>> made;
    std::optional<CaptureError> beginError;
    ICapture::Result result{12.0, {}};
    bool holdBegin = false;
    bool holdEnd = false;
    // Lets every waiting begin and end through (at the end of a test).
    void releaseAll();

  private:
    Journal &journal_;
};

// The screen gate over a scripted screen content. "screen: content", "screen: block".
class FakeScreenAccess final : public IScreenAccess {
  public:
    explicit FakeScreenAccess(Journal &journal) : journal_(journal) {}
    QCoro::Task<std::optional<ScreenContent>> content(bool onScreenOnly) override;
    void block() override;
    bool blocked() const override { return blocked_; }
    void reopen() override { blocked_ = false; }
    void setOnBlocked(std::function<void()> onBlocked) override { onBlocked_ = std::move(onBlocked); }

    std::optional<ScreenContent> screen; // none: reading the content fails (and closes the gate)
    int blocks() const { return blocks_; }

  private:
    Journal &journal_;
    bool blocked_ = false;
    int blocks_ = 0;
    std::function<void()> onBlocked_;
};

// Targeting by script: target() gives `choice` (or throws `error`); follow() is counted and may
// be held. "targeting: target <app>", "targeting: follow <app>".
class FakeTargeting final : public ITargeting {
  public:
    explicit FakeTargeting(Journal &journal);
    QCoro::Task<TargetChoice> target(Call call) override;
    QCoro::Task<void> follow(Call call, std::shared_ptr<ICapture> capture) override;
    QString describe(const CaptureTarget &target) const override { return targetText(target); }

    TargetChoice choice;
    std::optional<SaveError> error;
    bool holdTarget = false;
    bool holdFollow = false;
    std::vector<Pending<void>> targetGates;
    std::vector<Pending<void>> followGates;
    int follows = 0;
    void releaseAll();

  private:
    Journal &journal_;
};

} // namespace kalto::fakes
