#pragma once

#include "E2e.h"

#include <functional>
#include <vector>

namespace kalto::e2e {

// The app's main road in a session: launched, signed in, a call comes and goes, the recording is
// saved, and the app quits. Each step tells `say` what happened; a step that does not come in its time ends
// the road with the problem.
// Something done to the session while the call goes on, `atSec` after the app began recording; a
// non-empty text from `act` is a problem that ends the road.
struct RoadEvent {
    double atSec = 0;
    QString what;
    std::function<QString()> act;
};

struct RoadOptions {
    double callSec = 20;           // how long the call lasts once the app records it
    double turnCycleSec = 6;       // the two sides take turns in this cycle
    int stepMs = 60000;            // the longest wait for any one step
    std::vector<RoadEvent> during; // in the order of their times
};

struct RoadFacts {
    QString problem;      // empty when the whole road was travelled
    QStringList appLog;   // the app's log lines
    QStringList requests; // "METHOD path" of what the service received
    std::optional<Held> saved;
    MovieFacts movie; // of the file the service holds
    TurnCount turns;  // of the registration
    double beginDurationSec = 0;
    // Measured on this machine's steady clock (the wall clock may be set meanwhile):
    // The recording lasts about recordedSec + quietSec.
    double recordedSec = 0; // from the app's "recording:" line to the end of the call
    double quietSec = 0;    // from the end of the call to the app's "stop:" line
    // Once saved, the app is asked to quit (SIGTERM): its exit code, no value when it did not end
    // by itself in time; and what it printed.
    std::optional<int> exitCode;
    QByteArray appOutput;
};

RoadFacts mainRoad(const Session &session, const RoadOptions &options,
                   const std::function<void(const QString &)> &say);

} // namespace kalto::e2e
