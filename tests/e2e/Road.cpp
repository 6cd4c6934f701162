#include "Road.h"

#include <QElapsedTimer>
#include <QFile>

#include <csignal>

namespace kalto::e2e {

RoadFacts mainRoad(const Session &session, const RoadOptions &options,
                   const std::function<void(const QString &)> &say) {
    RoadFacts facts;
    StandIn service(session.service);
    AppLog log(session.logPath());
    App app(session);
    // Declared after the app, so on an early return the call is destroyed, and thereby stopped,
    // before the app object goes.
    Call call(session);
    // Every way out goes through here, so a failed run also carries the log and the requests up to
    // that moment.
    auto finish = [&](const QString &problem) {
        facts.problem = problem;
        facts.appLog = log.lines();
        facts.requests = service.requestLines();
        return facts;
    };

    if (!app.start())
        return finish(QStringLiteral("the app did not start"));
    say(QStringLiteral("the app started (process %1)").arg(app.pid()));
    if (!log.waitFor(QStringLiteral("launched"), options.stepMs))
        return finish(QStringLiteral("the app did not log its launch"));

    if (const QString problem = signIn(session, service, options.stepMs); !problem.isEmpty())
        return finish(QStringLiteral("sign-in: ") + problem);
    say(QStringLiteral("signed in through the browser stand-in; the tray menu shows the app ready"));

    if (!call.start(options.turnCycleSec))
        return finish(QStringLiteral("the simulated call did not start"));
    say(QStringLiteral(
        "the simulated call started (a call app with a window, using the microphone and playing sound)"));
    if (!log.waitFor(QStringLiteral("call: started"), options.stepMs))
        return finish(QStringLiteral("the app did not notice the call"));
    // Waiting for the failure text too ends the run as soon as the app reports it, with its
    // message, instead of after the whole step time.
    const std::optional<QString> recording =
        log.waitForAny({QStringLiteral("recording: "), QStringLiteral("start failed")}, options.stepMs);
    if (!recording || !recording->startsWith(QStringLiteral("recording: ")))
        return finish(QStringLiteral("the app did not start recording") +
                      (recording ? QStringLiteral(": ") + *recording : QString()));
    QElapsedTimer clock;
    clock.start();
    say(QStringLiteral("the app records: ") + *recording);

    // The call goes on for its length, with what happens meanwhile, then ends.
    for (const RoadEvent &event : options.during) {
        // Times count from the start of the recording, not from the event before; an event whose
        // time has already passed acts at once.
        waitUntil([&] { return clock.elapsed() >= qint64(event.atSec * 1000); }, options.stepMs);
        const QString problem = event.act();
        if (!problem.isEmpty())
            return finish(event.what + QStringLiteral(": ") + problem);
        say(QStringLiteral("%1 s into the recording: %2")
                .arg(double(clock.elapsed()) / 1000, 0, 'f', 1)
                .arg(event.what));
    }
    // The same clock runs on, so events that took until second 12 of a 20 s call leave 8 s to wait
    // here.
    waitUntil([&] { return clock.elapsed() >= qint64(options.callSec * 1000); }, int(options.callSec * 1000));
    call.stop();
    const qint64 endedMs = clock.elapsed();
    facts.recordedSec = double(endedMs) / 1000;
    say(QStringLiteral("the call ended %1 s after the app began recording")
            .arg(facts.recordedSec, 0, 'f', 1));

    if (!log.waitFor(QStringLiteral("call: ended"), options.stepMs))
        return finish(QStringLiteral("the app did not notice the end of the call"));
    const std::optional<QString> stop = log.waitFor(QStringLiteral("stop: "), options.stepMs);
    if (!stop)
        return finish(QStringLiteral("the app did not stop recording"));
    // With the call over at 20.1 s and the stop line seen at 30.4 s this is 10.3 s, which includes
    // the time the app took to notice the end.
    facts.quietSec = double(clock.elapsed() - endedMs) / 1000;
    // The recording goes on through the quiet time: the call may come back.
    say(QStringLiteral("the app stopped %1 s after the call ended (it noticed the end, then waited its quiet "
                       "time in case the call came back), so the recording lasts about %2 s: ")
            .arg(facts.quietSec, 0, 'f', 1)
            .arg(facts.recordedSec + facts.quietSec, 0, 'f', 1) +
        *stop);

    const bool saved = waitUntil(
        [&] {
            const std::vector<Held> all = held(session, service);
            // Being registered is not enough: the last recording must be uploaded, marked ready
            // and kept whole as a file, since that file is measured next.
            return !all.empty() && all.back().uploaded && all.back().ready && !all.back().file.isEmpty();
        },
        options.stepMs);
    if (!saved)
        return finish(QStringLiteral("the service does not hold an uploaded and confirmed recording"));
    facts.saved = held(session, service).back();
    facts.movie = movieFacts(facts.saved->file);
    facts.turns = countTurns(facts.saved->begin.value(u"turns").toArray());
    facts.beginDurationSec = facts.saved->begin.value(u"durationSec").toDouble();
    say(QStringLiteral("the service holds %1 (%2 bytes), registered as %3")
            .arg(facts.saved->file)
            .arg(facts.movie.bytes)
            .arg(facts.saved->meetingId));

    app.kill(SIGTERM);
    // Any exit code lets the run finish without a problem; judging its value is left to the
    // caller. The output is taken after this wait, so it includes what the app prints while
    // quitting.
    facts.exitCode = app.waitForEnd(options.stepMs);
    facts.appOutput = app.output();
    if (!facts.exitCode)
        return finish(QStringLiteral("the app did not end when asked to quit"));
    say(QStringLiteral("the app quit when asked (exit code %1)").arg(*facts.exitCode));
    return finish({});
}

} // namespace kalto::e2e
