/*
 * Scripts the system-facing services a test needs: permissions, the tray item, opening URLs and
 * media durations. Public fields set the answers, and the fakes that take a Journal write their
 * actions to it. That Journal is held by reference and must outlive them. Only the media probe can
 * delay an answer; the others reply at once.
 */
#pragma once

#include "engine/saving/IMediaProbe.h"
#include "engine/system/IMenuBarProbe.h"
#include "engine/system/IPermissions.h"
#include "engine/system/IUrlOpener.h"
#include "fakes/engine/Journal.h"

#include <QFuture>
#include <QList>
#include <QPromise>
#include <QStringList>
#include <QUrl>

#include <map>
#include <memory>
#include <vector>

namespace kalto::fakes {

// Permissions by script. "permissions: request microphone", "permissions: pane <name>",
// "permissions: login item on|off", "permissions: relaunch".
class FakePermissions final : public IPermissions {
  public:
    explicit FakePermissions(Journal &journal) : journal_(journal) {}
    Microphone microphone() override { return mic; }
    QCoro::Task<bool> requestMicrophone() override {
        journal_.add(QStringLiteral("permissions: request microphone"));
        const bool answer = micAnswer;
        // A granted request is remembered, so microphone() then answers authorized; a refusal
        // leaves mic as the test set it.
        if (answer)
            mic = Microphone::authorized;
        co_return answer;
    }
    bool screenAllowed() override { return screen; }
    QCoro::Task<bool> requestScreen() override {
        journal_.add(QStringLiteral("permissions: request screen"));
        // Unlike the microphone request, this does not touch `screen`: screenAllowed() keeps its
        // answer until the test changes it.
        const bool answer = screenAnswer;
        co_return answer;
    }
    void openSettingsPane(const QString &pane) override {
        journal_.add(QStringLiteral("permissions: pane ") + pane);
    }
    bool loginItemEnabled() override { return loginItem; }
    void setLoginItemEnabled(bool enabled) override {
        journal_.add(QStringLiteral("permissions: login item ") +
                     (enabled ? QStringLiteral("on") : QStringLiteral("off")));
        loginItem = enabled;
    }
    void startRelaunch() override { journal_.add(QStringLiteral("permissions: relaunch")); }

    Microphone mic = Microphone::authorized;
    bool micAnswer = true;
    bool screen = true;
    bool screenAnswer = true;
    bool loginItem = false;

  private:
    Journal &journal_;
};

// The tray item's state by script; counts the probes.
class FakeMenuBarProbe final : public IMenuBarProbe {
  public:
    // The default is a visible icon: it spans x 1800 to 1824 and y 0 to 24, inside the 1920 by
    // 1080 screen, which is also the main one.
    FakeMenuBarProbe() {
        input.trayAvailable = true;
        input.visible = true;
        input.frame = QRectF(1800, 0, 24, 24);
        input.screen = ProbeScreen{QRectF(0, 0, 1920, 1080), std::nullopt, std::nullopt};
        input.mainScreen = input.screen;
    }
    MenuBarProbeInput probe() override {
        ++probes;
        return input;
    }
    MenuBarProbeInput input;
    int probes = 0;
};

// Records the opened addresses. "open: <address>".
class FakeUrlOpener final : public IUrlOpener {
  public:
    explicit FakeUrlOpener(Journal &journal) : journal_(journal) {}
    void open(const QUrl &url) override {
        journal_.add(QStringLiteral("open: ") + url.toString(QUrl::FullyEncoded));
        opened.append(url);
    }
    QList<QUrl> opened;

  private:
    Journal &journal_;
};

// Durations by file path; an unknown file cannot be read.
// Durations by path (none: unreadable). While `hold` is set, each answer waits until release().
class FakeMediaProbe final : public IMediaProbe {
  public:
    QFuture<std::optional<double>> duration(const QString &path) override {
        const auto it = durations.find(path);
        // Fixed when the question is asked: changing durations during a hold does not alter a held
        // answer. A missing path and a stored nullopt both give nullopt.
        const std::optional<double> answer = it == durations.end() ? std::optional<double>() : it->second;
        asked.append(path);
        if (!hold)
            return QtFuture::makeReadyFuture(answer);
        auto promise = std::make_shared<QPromise<std::optional<double>>>();
        promise->start();
        // Keeping the promise here matters: a QPromise destroyed unfinished cancels its future.
        held.push_back({promise, answer});
        return promise->future();
    }
    // Answers the oldest held question; false when none waits.
    bool release() {
        if (held.empty())
            return false;
        auto [promise, answer] = held.front();
        // Taken off the list before it finishes, because a continuation may ask again and append
        // to held.
        held.erase(held.begin());
        promise->addResult(answer);
        promise->finish();
        return true;
    }
    // Ends the oldest held question without an answer, as a stopped pool does.
    bool cancel() {
        if (held.empty())
            return false;
        auto promise = held.front().first;
        held.erase(held.begin());
        // The future ends cancelled and with no result, so code reading it must check for that
        // before taking a value.
        promise->future().cancel();
        promise->finish();
        return true;
    }
    std::map<QString, std::optional<double>> durations;
    QStringList asked;
    // Clearing it affects later questions only; those already held still need release() or
    // cancel().
    bool hold = false;

  private:
    std::vector<std::pair<std::shared_ptr<QPromise<std::optional<double>>>, std::optional<double>>> held;
};

} // namespace kalto::fakes
