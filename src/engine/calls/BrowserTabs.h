#pragma once

#include "engine/calls/ICallWatcher.h"
#include "platform/AppIdResolver.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QStringList>

#include <array>
#include <functional>
#include <memory>
#include <vector>

namespace kalto {

// The addresses of the front tabs of the running browsers' windows, so that the app does not offer
// to record while the user is on one of their own service pages.
//
// Linux browsers give other programs no way to read their tabs' addresses (no scripting interface;
// Chromium-based browsers only through a debugging port that is off by default), so no browser here
// has a reader and the list comes back empty: the caller asks rather than assumes. What can be read
// honestly is which of the listed browsers run, through the process resolver; a reader for a browser
// (a helper program run with `run`) plugs in per browser.
class BrowserTabs final : public IBrowserTabs {
  public:
    struct Browser {
        const char16_t *bundleId; // the id the browser is known by
        const char16_t *linuxId;  // the id the process resolver gives it on Linux, when it differs
        const char16_t *tabNoun;
    };
    static const std::array<Browser, 7> browsers;

    // The application ids of this user's running processes (exact letter case).
    using RunningApps = std::function<QStringList()>;
    // Reads the front tabs' addresses of one browser; none for a browser without a reader.
    using TabReader = std::function<QCoro::Task<QStringList>(const Browser &)>;

    explicit BrowserTabs(RunningApps running = {}, TabReader reader = {});

    // The listed browsers that run, in the list's order.
    std::vector<Browser> running() const;
    // The addresses, browser after browser in the list's order; duplicates stay.
    QCoro::Task<QStringList> addresses() override;

    // Runs a helper program and gives its standard output split into addresses: at every "," and
    // line break, each part trimmed, empty parts dropped. The helper gets `timeLimitMs` and then is
    // killed, which gives no addresses; output beyond `outputCap` bytes is dropped. A helper that
    // cannot start gives none.
    static QCoro::Task<QStringList> run(QString program, QStringList arguments, int timeLimitMs = timeLimit,
                                        qint64 outputCap = maxOutput);
    static QStringList split(const QByteArray &output);

    // The application ids of the running processes of this user under `procRoot`.
    static QStringList runningAppIds(AppIdResolver &resolver,
                                     const QString &procRoot = QStringLiteral("/proc"));

    static constexpr int timeLimit = 5000;
    static constexpr qint64 maxOutput = 1 << 20;

  private:
    RunningApps m_running;
    TabReader m_reader;
};

} // namespace kalto
