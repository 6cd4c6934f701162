#pragma once

#include "core/base/Date.h"

#include <QString>
#include <QStringView>
#include <QUrl>
#include <array>
#include <optional>
#include <set>

namespace kalto {

// The services a call can belong to, in declaration order (the order decides which
// application wins when several use the microphone).
enum class CallApp { zoom, meet, teams, webex, facetime, slack, whereby, other };

inline constexpr std::array<CallApp, 8> allCallApps{CallApp::zoom,    CallApp::meet,     CallApp::teams,
                                                    CallApp::webex,   CallApp::facetime, CallApp::slack,
                                                    CallApp::whereby, CallApp::other};

QString callAppText(CallApp app);
std::optional<CallApp> callAppOf(QStringView text);

// Who uses the microphone or plays sound: a known call application, or any web browser
// (all browsers count as one owner).
struct AudioOwner {
    enum class Kind { app, browser };
    Kind kind = Kind::browser;
    CallApp app = CallApp::other; // meaningful only for Kind::app

    static AudioOwner ofApp(CallApp a) { return AudioOwner{Kind::app, a}; }
    static AudioOwner browser() { return AudioOwner{Kind::browser, CallApp::other}; }
    bool isBrowser() const { return kind == Kind::browser; }

    bool operator==(const AudioOwner &o) const {
        return kind == o.kind && (kind == Kind::browser || app == o.app);
    }
    bool operator<(const AudioOwner &o) const {
        if (kind != o.kind)
            return kind < o.kind;
        return kind == Kind::app && app < o.app;
    }
};

// A call recognised from a browser window title.
struct CallPage {
    CallApp app = CallApp::other;
    std::optional<QUrl> joinUrl;
    bool operator==(const CallPage &) const = default;
};

// One observation of the machine.
struct Snapshot {
    std::set<AudioOwner> input;  // owners capturing from the microphone
    std::set<AudioOwner> output; // owners playing sound
    std::optional<CallPage> page;
    bool operator==(const Snapshot &) const = default;
};

// A detected (or manually started) call.
struct Call {
    CallApp app = CallApp::other;
    std::optional<QUrl> joinUrl;
    bool sure = false;
    AudioOwner owner;
    bool operator==(const Call &) const = default;
};

struct CallEvent {
    enum class Kind { started, changed, ended };
    Kind kind = Kind::ended;
    std::optional<Call> call; // set for started and changed

    static CallEvent started(const Call &c) { return CallEvent{Kind::started, c}; }
    static CallEvent changed(const Call &c) { return CallEvent{Kind::changed, c}; }
    static CallEvent ended() { return CallEvent{Kind::ended, std::nullopt}; }
    bool operator==(const CallEvent &) const = default;
};

// The owner of a process from its (reverse-DNS, lower-cased for the test) application id.
std::optional<AudioOwner> audioOwner(QStringView bundleId);

// The call page shown by a browser window title.
std::optional<CallPage> callPage(QStringView title);

// The state machine that turns snapshots into call events.
struct CallWatch {
    std::optional<Call> current;
    std::optional<Date> quietSince;
    static constexpr double quietSec = 5.0;
    static constexpr double browserQuietSec = 120.0;

    std::optional<CallEvent> observe(const Snapshot &snapshot, Date now);
    static std::optional<Call> call(const Snapshot &snapshot);

  private:
    bool ended(const Call &call, const Snapshot &snapshot, Date now);
};

} // namespace kalto
