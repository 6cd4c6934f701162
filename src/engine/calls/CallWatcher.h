#pragma once

#include "core/base/Date.h"
#include "core/calls/CallRules.h"
#include "engine/calls/ICallWatcher.h"
#include "engine/capture/IScreenAccess.h"
#include "engine/system/IClock.h"
#include "platform/AudioActivity.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

namespace kalto {

// The app's eye on the machine: every two seconds it reads which programs use the microphone and
// play sound, looks for a call page among the browsers' window titles when a browser is involved
// (only once the screen check passed for this version), and feeds the observation to its call
// watch; every event goes to the event callback. Main thread only.
class CallWatcher final : public QObject, public ICallWatcher {
  public:
    // The application id of a running process, for streams whose own id names no known program.
    using AppOfPid = std::function<std::optional<QString>(int pid)>;

    struct Parts {
        std::shared_ptr<const AudioActivity> audio;
        std::shared_ptr<IScreenAccess> screen;
        std::shared_ptr<IClock> clock;
        AppOfPid appOfPid;                   // default: a process resolver over /proc
        std::function<bool()> screenChecked; // default: this version's flag in the app's settings
        qint64 ownPid = 0;                   // default: this process
    };

    explicit CallWatcher(Parts parts);
    ~CallWatcher() override;

    void setOnEvent(std::function<void(const CallEvent &)> onEvent) override {
        m_onEvent = std::move(onEvent);
    }
    // Starts the 2-second observations; the watcher runs for the life of the app.
    void start() override;
    std::optional<Call> current() const override { return watch.current; }
    // The first call page shown in a browser window (any window, on screen or not), through the
    // screen gate.
    QCoro::Task<std::optional<CallPage>> callPage() override;

    // One observation (the timer's work; public for tests).
    QCoro::Task<void> tick();
    bool looking() const { return m_looking; }
    // Who records and who plays, without a page; no value while the sound server gives no data.
    std::optional<Snapshot> sound() const;

    CallWatch watch;

    static constexpr double intervalSec = 2.0;
    // How long the last observation stands in while the sound server gives no data: longer than a
    // restart of the server. Afterwards the watcher observes that nothing records or plays.
    static constexpr double noDataHoldSec = 30.0;

  private:
    Parts m_parts;
    std::function<void(const CallEvent &)> m_onEvent;
    bool m_looking = false;
    bool m_started = false;
    std::optional<Snapshot> m_held; // the last snapshot read with data, without its page
    std::optional<Date> m_lastData;
};

} // namespace kalto
