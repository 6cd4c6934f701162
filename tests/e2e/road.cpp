// The app's main road in an end-to-end session (run under session.sh), told as it happens: what
// `scripts/run` shows on a machine without a desktop.
#include "Road.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

using namespace kalto::e2e;

// Exit status is 2 when the session cannot be read from the environment, 1 when the run stopped on
// the way, and 0 when the call was recorded and saved. The facts are printed before the problem is
// looked at, so a stopped run still shows its log and requests.
int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    QString problem;
    const Session session = Session::fromEnvironment(&problem);
    if (!problem.isEmpty()) {
        std::fprintf(stderr, "%s\n", qPrintable(problem));
        return 2;
    }
    // The flush matters when stdout is a pipe or a file: it is then buffered in blocks, and the
    // steps would appear late, or be lost if the process were killed.
    auto say = [](const QString &line) {
        std::printf("  %s\n", qPrintable(line));
        std::fflush(stdout);
    };
    std::printf("What happened:\n");
    const RoadFacts facts = mainRoad(session, {}, say);

    std::printf("\nThe app's log (%s):\n", qPrintable(session.logPath()));
    for (const QString &line : facts.appLog)
        std::printf("  %s\n", qPrintable(line));
    std::printf("\nWhat the stand-in service received:\n");
    for (const QString &line : facts.requests)
        std::printf("  %s\n", qPrintable(line));
    // Everything in this block needs a saved recording; a run that stopped before saving skips it
    // and goes on to its problem below.
    if (facts.saved) {
        std::printf("\nThe recording the service holds: %s\n", qPrintable(facts.saved->file));
        std::printf("  %lld bytes, MPEG-4 (%s), %.1f s of sound at %d Hz, %d pictures\n",
                    static_cast<long long>(facts.movie.bytes), qPrintable(facts.saved->contentType),
                    facts.movie.durationSec, facts.movie.rate, facts.movie.pictures);
        std::printf("  the microphone's side is %s, the call's side is %s\n",
                    heard(facts.movie.hostLevel) ? "heard" : "NOT heard",
                    heard(facts.movie.guestsLevel) ? "heard" : "NOT heard");
        std::printf("  registered as %s: \"%s\", %.1f s, %d turns of the host and %d of the guests\n",
                    qPrintable(facts.saved->meetingId),
                    qPrintable(facts.saved->begin.value(u"title").toString()), facts.beginDurationSec,
                    facts.turns.host, facts.turns.guests);
        // The log's "recorded N s, ..." line gives whole seconds, cut down.
        QString logged;
        // Each match overwrites the one before, so the last such line wins. Adding 2 skips the "]
        // " and keeps the text from "recorded" on.
        for (const QString &line : facts.appLog)
            if (const qsizetype at = line.indexOf(QStringLiteral("] recorded ")); at >= 0)
                logged = line.mid(at + 2);
        // Without a matching log line, both trailing strings are empty and the sentence ends after
        // "clock".
        std::printf(
            "  that is %.1f s of call and %.1f s of quiet time after it, by this machine's clock%s%s\n",
            facts.recordedSec, facts.quietSec,
            logged.isEmpty() ? "" : "; the log's whole seconds are cut down: ", qPrintable(logged));
        for (const QJsonValue &v : facts.saved->begin.value(u"turns").toArray()) {
            const QJsonObject t = v.toObject();
            std::printf("    %5.1f - %5.1f s  %s\n", t.value(u"from").toDouble(), t.value(u"to").toDouble(),
                        qPrintable(t.value(u"who").toString()));
        }
    }
    if (!facts.problem.isEmpty()) {
        std::printf("\nThe run stopped: %s\n", qPrintable(facts.problem));
        return 1;
    }
    std::printf("\nDone: the call was recorded and saved.\n");
    return 0;
}
