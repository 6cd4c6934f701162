/*
 * Turns sound activity and browser window titles into call events, one observation per clock beat.
 * `tick` takes the snapshot from `sound`, adds the page from `callPage` when a browser is
 * involved, and hands it to `watch`; a resulting event goes to the callback. The page lookup can
 * suspend, so `m_looking` keeps observations from overlapping, and the watcher may be gone when it
 * resumes. The last snapshot read with data fills short gaps in the sound data.
 */
#include "engine/calls/CallWatcher.h"

#include "engine/calls/BrowserTitles.h"
#include "engine/system/Settings.h"
#include "engine/text/Log.h"
#include "platform/AppIdResolver.h"

#include <QCoreApplication>
#include <QPointer>

#include <exception>

namespace kalto {

namespace {

// Clears `looking` on every way out of an observation, if the watcher still exists.
class LookingGuard {
  public:
    explicit LookingGuard(CallWatcher *watcher, bool &flag) : m_watcher(watcher), m_flag(&flag) {}
    ~LookingGuard() {
        // The flag is a member of the watcher, so it may be written only while the watcher lives.
        if (m_watcher)
            *m_flag = false;
    }
    LookingGuard(const LookingGuard &) = delete;
    LookingGuard &operator=(const LookingGuard &) = delete;

  private:
    QPointer<CallWatcher> m_watcher;
    bool *m_flag;
};

} // namespace

CallWatcher::CallWatcher(Parts parts) : m_parts(std::move(parts)) {
    if (!m_parts.appOfPid) {
        auto resolver = std::make_shared<AppIdResolver>();
        m_parts.appOfPid = [resolver](int pid) -> std::optional<QString> {
            if (pid <= 0)
                return std::nullopt;
            return resolver->resolvePid(pid);
        };
    }
    if (!m_parts.screenChecked)
        m_parts.screenChecked = [] { return Settings::app().screenChecked(); };
    if (m_parts.ownPid == 0)
        m_parts.ownPid = QCoreApplication::applicationPid();
}

CallWatcher::~CallWatcher() = default;

void CallWatcher::start() {
    if (m_started)
        return;
    m_started = true;
    m_parts.clock->repeat(intervalSec, this, [this] {
        // The watcher comes in as a parameter, not a capture: a coroutine keeps its parameters,
        // while a lambda's captures die with the lambda object.
        [](QPointer<CallWatcher> self) -> QCoro::Task<void> {
            try {
                if (self)
                    co_await self->tick();
            } catch (const std::exception &e) {
                Log::write(QStringLiteral("calls: observation failed: ") + QString::fromUtf8(e.what()));
            } catch (...) {
                Log::write(QStringLiteral("calls: observation failed"));
            }
        }(QPointer<CallWatcher>(this));
    });
}

std::optional<Snapshot> CallWatcher::sound() const {
    const std::optional<std::vector<AudioProcess>> processes = m_parts.audio->processes();
    // No value means no data, unlike an empty snapshot, which means that no known program records
    // or plays.
    if (!processes)
        return std::nullopt;
    Snapshot snapshot;
    for (const AudioProcess &p : *processes) {
        // This process's own streams must not look like a call; a stream with pid 0 is never taken
        // for its own.
        if (p.pid == m_parts.ownPid && p.pid != 0)
            continue;
        std::optional<AudioOwner> owner;
        if (p.appId && !p.appId->isEmpty())
            owner = audioOwner(*p.appId);
        if (!owner && p.pid > 0)
            if (const std::optional<QString> id = m_parts.appOfPid(p.pid); id && !id->isEmpty())
                owner = audioOwner(*id);
        if (!owner)
            continue;
        if (p.input)
            snapshot.input.insert(*owner);
        if (p.output)
            snapshot.output.insert(*owner);
    }
    return snapshot;
}

QCoro::Task<std::optional<CallPage>> CallWatcher::callPage() {
    // This copy keeps the screen access alive if the watcher goes during the wait.
    const std::shared_ptr<IScreenAccess> screen = m_parts.screen;
    const std::optional<ScreenContent> content = co_await screen->content(false);
    if (!content)
        co_return std::nullopt;
    for (const ScreenWindow &w : content->windows) {
        if (!w.appId || w.title.isEmpty())
            continue;
        const std::optional<AudioOwner> owner = audioOwner(*w.appId);
        if (!owner || !owner->isBrowser())
            continue;
        if (std::optional<CallPage> page = windowCallPage(*w.appId, w.title))
            co_return page;
    }
    co_return std::nullopt;
}

QCoro::Task<void> CallWatcher::tick() {
    if (m_looking)
        co_return;
    m_looking = true;
    QPointer<CallWatcher> self(this);
    LookingGuard guard(this, m_looking);

    const Date started = m_parts.clock->now();
    if (!m_lastData)
        m_lastData = started;
    Snapshot snapshot;
    if (std::optional<Snapshot> fresh = sound()) {
        snapshot = std::move(*fresh);
        // Held before the page is added, so a gap never replays an old page.
        m_held = snapshot;
        // Only a read with data moves this time: with the last one at 100 s, a beat at 128 s
        // reuses the held snapshot and one at 130 s observes an empty one.
        m_lastData = started;
    } else if (started.secondsSince(*m_lastData) < noDataHoldSec) {
        // The sound server is gone or restarting: what was seen last still stands.
        if (!m_held)
            co_return;
        snapshot = *m_held;
    }
    // else: too long without data; nothing records or plays.

    const bool browserInvolved =
        snapshot.input.contains(AudioOwner::browser()) || (watch.current && watch.current->owner.isBrowser());
    // A browser that merely plays sound, with no browser call current, causes no screen read.
    if (browserInvolved && m_parts.screenChecked()) {
        std::optional<CallPage> page = co_await callPage();
        if (!self)
            co_return;
        snapshot.page = std::move(page);
    }
    // The time is read again because the page lookup may have taken a while.
    const std::optional<CallEvent> event = watch.observe(snapshot, m_parts.clock->now());
    if (event && m_onEvent)
        m_onEvent(*event);
}

} // namespace kalto
